// Runs a program with extra environment variables, its output captured to files and,
// when asked for, a pipe to its standard input so that a test can answer its questions.
// Killed and reaped when destroyed.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "tests/support/TempDir.h"

namespace testing_support {

enum class ChildInput {
    Inherited,  // the test's own standard input
    Pipe,       // written with type(), ended with closeInput()
};

class ChildProcess {
  public:
    ChildProcess(const std::vector<std::string>& arguments,
                 const std::map<std::string, std::string>& environment,
                 ChildInput input = ChildInput::Inherited);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    void signal(int number) const;
    // Waits for the end; the exit status, or -1 after a signal.
    int wait();
    // The same, but a program still running after the limit is killed (-1), so a hanging
    // program fails the test instead of stopping it.
    int wait(std::chrono::milliseconds limit);
    // True while the process has not ended.
    bool running();
    // Sends the signal and waits up to the grace time, then kills; the exit status, or -1
    // after a signal (also when it had to be killed).
    int stop(int number, std::chrono::milliseconds grace);
    pid_t pid() const { return _pid; }
    std::string output() const { return ReadAll(_dir.file("stdout")); }
    std::string errors() const { return ReadAll(_dir.file("stderr")); }
    // Waits until the output holds the text; false when it does not within the limit or the
    // program ended without writing it.
    bool waitForOutput(const std::string& text,
                       std::chrono::milliseconds limit = std::chrono::seconds(60));

    // With ChildInput::Pipe: writes to the program's standard input (throws when it cannot),
    // and closes it, which the program reads as the end of its input.
    void type(const std::string& text) const;
    void closeInput();

  private:
    TempDir _dir;
    pid_t _pid = -1;
    int _status = -1;
    int _input = -1;
};

}  // namespace testing_support
