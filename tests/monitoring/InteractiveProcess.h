// A program run with a pipe to its standard input, its output captured to files, for a test
// that answers its questions. Killed and reaped when destroyed.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/TempDir.h"

// The parent's environment, read in the constructor as the base for the child's.
extern char** environ;

namespace testing_support {

class InteractiveProcess {
  public:
    // Builds the child's environment from the parent's with the given entries overriding; an entry
    // without '=' gets an empty value. The map sorts the names, so the child sees them in
    // alphabetical order.
    InteractiveProcess(const std::vector<std::string>& arguments,
                       const std::map<std::string, std::string>& environment) {
        std::map<std::string, std::string> merged;
        for (char** entry = environ; *entry != nullptr; ++entry) {
            const std::string text = *entry;
            const auto equals = text.find('=');
            merged[text.substr(0, equals)] =
                equals == std::string::npos ? "" : text.substr(equals + 1);
        }
        for (const auto& [name, value] : environment) {
            merged[name] = value;
        }
        std::vector<std::string> envText;
        for (const auto& [name, value] : merged) {
            envText.push_back(name + "=" + value);
        }
        // The pointers point into arguments and envText, which outlive the posix_spawn call below.
        std::vector<char*> argv;
        std::vector<char*> envp;
        for (const std::string& argument : arguments) {
            argv.push_back(const_cast<char*>(argument.c_str()));
        }
        for (const std::string& entry : envText) {
            envp.push_back(const_cast<char*>(entry.c_str()));
        }
        argv.push_back(nullptr);
        envp.push_back(nullptr);
        // The read end becomes the child's standard input; the child closes its copy of the write
        // end so that it sees end of input once the parent closes _input.
        int pipeEnds[2];
        if (::pipe(pipeEnds) != 0) {
            throw std::runtime_error("no pipe");
        }
        _input = pipeEnds[1];
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pipeEnds[0], 0);
        posix_spawn_file_actions_addclose(&actions, pipeEnds[1]);
        const std::string out = _dir.file("stdout");
        const std::string err = _dir.file("stderr");
        // Output and errors go to truncated files in _dir, so they can be read at any time without
        // draining a pipe.
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        // argv[0] is used as the path itself; posix_spawn does not search PATH.
        const int result = posix_spawn(&_pid, argv[0], &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        ::close(pipeEnds[0]);
        // The parent's copy of the read end is already closed here, so after a failed start only
        // _input remains to close.
        if (result != 0) {
            ::close(_input);
            throw std::runtime_error("cannot start " + arguments[0]);
        }
    }
    // Input is closed first; a process not reaped by wait() is then killed and reaped so no zombie
    // outlives the test.
    ~InteractiveProcess() {
        closeInput();
        if (_pid > 0) {
            ::kill(_pid, SIGKILL);
            ::waitpid(_pid, nullptr, 0);
        }
    }
    InteractiveProcess(const InteractiveProcess&) = delete;
    InteractiveProcess& operator=(const InteractiveProcess&) = delete;

    // write may block while the pipe is full; a short or failed write throws.
    void type(const std::string& text) const {
        if (::write(_input, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
            throw std::runtime_error("cannot write to the program");
        }
    }
    // Safe to call more than once; closing is how the child is told the input has ended.
    void closeInput() {
        if (_input >= 0) {
            ::close(_input);
            _input = -1;
        }
    }
    // Waits (up to 60 s) until the output holds text; false when it never does.
    bool waitForOutput(const std::string& text) const {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        // Rereads the whole output file every 20 ms until the text appears or the deadline passes.
        while (output().find(text) == std::string::npos) {
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }
    // The exit status, or -1 after a signal; a program still running after 120 s is killed
    // (-1), so a hanging program fails the test instead of stopping it.
    int wait() {
        int status = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        pid_t ended = 0;
        // Polls with WNOHANG every 20 ms so the 120-second deadline can be enforced.
        while ((ended = ::waitpid(_pid, &status, WNOHANG)) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                ::kill(_pid, SIGKILL);
                ::waitpid(_pid, &status, 0);
                ended = _pid;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        // A waitpid error leaves _pid set, so the destructor still kills and reaps the process.
        if (ended != _pid) {
            return -1;
        }
        // Marked as reaped so the destructor does not signal a PID that may have been reused.
        _pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::string output() const { return ReadAll(_dir.file("stdout")); }
    std::string errors() const { return ReadAll(_dir.file("stderr")); }

  private:
    // Holds the stdout and stderr files for the process's whole life.
    TempDir _dir;
    // -1 when no process is running or it has already been reaped.
    pid_t _pid = -1;
    // -1 once the input is closed.
    int _input = -1;
};

}  // namespace testing_support
