// The kernel's inotify on one local folder, owned: the descriptor and its watch go with the
// object. A wait on it wakes when an entry of the folder is created, written and closed,
// moved in or out, or deleted.
#pragma once

#include <string>

class InotifyWatch {
  public:
    // Throws Brisvane::Error when the kernel refuses (no folder, too many watches).
    explicit InotifyWatch(const std::string& folder);
    ~InotifyWatch();
    InotifyWatch(const InotifyWatch&) = delete;
    InotifyWatch& operator=(const InotifyWatch&) = delete;

    // Readable when events are waiting.
    int descriptor() const { return _fd; }
    // Reads and drops the waiting events; true when there were any.
    bool drain();

  private:
    int _fd = -1;
};
