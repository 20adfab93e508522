// A private X display for one end-to-end test: Xvfb with a window manager (openbox), so
// that the program under test is mapped, decorated and focused as on a desktop, apart from
// every other test that shares the session's display. Both are stopped when it goes.
#pragma once

#include <memory>
#include <string>

#include "tests/support/ChildProcess.h"

namespace testing_support {

class XSession {
  public:
    // withWindowManager false: a bare X server, where top-level windows map on the root.
    explicit XSession(bool withWindowManager = true);
    ~XSession();
    XSession(const XSession&) = delete;
    XSession& operator=(const XSession&) = delete;

    // ":N"
    const std::string& display() const { return _display; }

  private:
    std::unique_ptr<ChildProcess> _server;
    std::unique_ptr<ChildProcess> _windowManager;
    std::string _display;
};

// Runs a program to its end with DISPLAY set: its exit status and standard output.
struct CommandResult {
    int status = -1;
    std::string output;
};
CommandResult RunCommand(const std::vector<std::string>& arguments, const std::string& display);

}  // namespace testing_support
