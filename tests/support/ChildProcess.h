// Runs a program with extra environment variables, its output captured to files.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "tests/support/TempDir.h"

namespace testing_support {

class ChildProcess {
  public:
    ChildProcess(const std::vector<std::string>& arguments,
                 const std::map<std::string, std::string>& environment);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    void signal(int number) const;
    // Waits for the end; the exit status, or -1 after a signal.
    int wait();
    // True while the process has not ended.
    bool running();
    // Sends the signal and waits up to the grace time, then kills; the exit status, or -1
    // after a signal (also when it had to be killed).
    int stop(int number, std::chrono::milliseconds grace);
    pid_t pid() const { return _pid; }
    std::string output() const { return ReadAll(_dir.file("stdout")); }
    std::string errors() const { return ReadAll(_dir.file("stderr")); }

  private:
    TempDir _dir;
    pid_t _pid = -1;
    int _status = -1;
};

}  // namespace testing_support
