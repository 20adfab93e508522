// The desktop client's eye on its local folder: inotify watches on the folder and every
// folder below it (one hidden folder excepted), added as folders appear.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace Sim {

class LocalWatcher {
  public:
    // Watches `root` and its folders, except those named `skippedName`.
    LocalWatcher(std::string root, std::string skippedName);
    ~LocalWatcher();
    LocalWatcher(const LocalWatcher&) = delete;
    LocalWatcher& operator=(const LocalWatcher&) = delete;

    // Readable when events wait; -1 when inotify could not be had (the periodic check
    // still finds every change then).
    int fd() const { return _fd; }
    // The paths (relative to the root) that the waiting events name; a new folder brings
    // everything already inside it too.
    std::vector<std::string> drain();

  private:
    void watchTree(const std::string& relative, std::vector<std::string>* found);

    std::string _root;
    std::string _skippedName;
    int _fd = -1;
    std::map<int, std::string> _folders;  // watch descriptor -> relative path ("" the root)
};

}  // namespace Sim
