// An exclusive advisory lock on a local folder, held while a run uses the Dropbox folder, so
// two runs on one computer (two windows, a window and velmora-check, overlapping timer runs)
// never work in the folder at once. The lock is taken on the folder itself: nothing is
// written into the Dropbox folder, and every user and service of the computer sees it.
#pragma once

#include <string>

class FolderLock {
  public:
    FolderLock() = default;
    ~FolderLock();
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

    // Tries once without waiting; true when the lock is now held. Throws Brisvane::Error
    // when the folder cannot be opened.
    bool tryLock(const std::string& folder);
    void unlock();
    bool locked() const { return _fd >= 0; }

  private:
    int _fd = -1;
};
