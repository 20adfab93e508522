/*
 * Starts a program with posix_spawn, its standard output and errors written to files in a TempDir
 * of its own and, with ChildInput::Pipe, its standard input read from a pipe whose write end the
 * object keeps. _pid is -1 from the moment the process is reaped; wait, running and stop all reap
 * through waitpid and keep the exit status in _status, so a later call returns the same value. The
 * destructor closes the input, then kills with SIGKILL and reaps any process still there.
 */
#include "tests/support/ChildProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <thread>

// The test's own environment, read to build the child's.
extern char** environ;

namespace testing_support {

namespace {

// The test's environment with the given variables set over it, as NAME=VALUE lines.
std::vector<std::string> MergedEnvironment(const std::map<std::string, std::string>& environment) {
    // A map, so a given variable overrides an inherited one of the same name and the lines come
    // out sorted by name; an inherited entry with no "=" gets an empty value.
    std::map<std::string, std::string> merged;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        const auto equals = text.find('=');
        merged[text.substr(0, equals)] = equals == std::string::npos ? "" : text.substr(equals + 1);
    }
    for (const auto& [name, value] : environment) {
        merged[name] = value;
    }
    std::vector<std::string> lines;
    for (const auto& [name, value] : merged) {
        lines.push_back(name + "=" + value);
    }
    return lines;
}

// The pointers point into texts, which must outlive the result: argv and envp are used while
// arguments and envText are still alive.
std::vector<char*> NullTerminated(const std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    for (const std::string& text : texts) {
        pointers.push_back(const_cast<char*>(text.c_str()));
    }
    pointers.push_back(nullptr);
    return pointers;
}

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& arguments,
                           const std::map<std::string, std::string>& environment,
                           ChildInput input) {
    const std::vector<std::string> envText = MergedEnvironment(environment);
    std::vector<char*> argv = NullTerminated(arguments);
    std::vector<char*> envp = NullTerminated(envText);

    int pipeEnds[2] = {-1, -1};
    // O_CLOEXEC keeps the child from inheriting a copy of the write end, which would stop it from
    // ever seeing the end of its input; dup2 onto descriptor 0 gives the read end without that
    // flag.
    if (input == ChildInput::Pipe && ::pipe2(pipeEnds, O_CLOEXEC) != 0) {
        throw std::runtime_error("cannot make a pipe for " + arguments[0] + ": " +
                                 std::strerror(errno));
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (input == ChildInput::Pipe) {
        posix_spawn_file_actions_adddup2(&actions, pipeEnds[0], 0);
    }
    // Both files are truncated at each start and readable by this user only (0600).
    const std::string out = _dir.file("stdout");
    const std::string err = _dir.file("stderr");
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // posix_spawn, not posix_spawnp, so argv[0] must be a path; no PATH search is made.
    const int result = posix_spawn(&_pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // The parent closes its read end whether or not the spawn worked, and keeps the write end.
    if (input == ChildInput::Pipe) {
        ::close(pipeEnds[0]);
        _input = pipeEnds[1];
    }
    // posix_spawn returns the error number instead of setting errno. The destructor does not run
    // after a throwing constructor, so the pipe is closed here.
    if (result != 0) {
        closeInput();
        _pid = -1;
        throw std::runtime_error("cannot start " + arguments[0] + ": " + std::strerror(result));
    }
}

ChildProcess::~ChildProcess() {
    // Closing the input first lets a child that reads to the end of its input see it before the
    // kill.
    closeInput();
    if (_pid > 0) {
        ::kill(_pid, SIGKILL);
        wait();
    }
}

void ChildProcess::signal(int number) const {
    if (_pid > 0) {
        ::kill(_pid, number);
    }
}

// Blocks until the end; a process ended by a signal gives -1, and a second call returns the stored
// status.
int ChildProcess::wait() {
    if (_pid > 0) {
        int status = 0;
        waitpid(_pid, &status, 0);
        _pid = -1;
        _status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    return _status;
}

// Polls running() every 10 ms; past the limit it kills with SIGKILL, reaps and returns -1, even if
// the program would have exited by itself.
int ChildProcess::wait(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (running()) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(_pid, SIGKILL);
            wait();
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return _status;
}

bool ChildProcess::running() {
    if (_pid <= 0) {
        return false;
    }
    int status = 0;
    // WNOHANG gives 0 while the child lives; any result other than the pid counts as still
    // running.
    if (waitpid(_pid, &status, WNOHANG) != _pid) {
        return true;
    }
    _pid = -1;
    _status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return false;
}

int ChildProcess::stop(int number, std::chrono::milliseconds grace) {
    signal(number);
    return wait(grace);
}

bool ChildProcess::waitForOutput(const std::string& text, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        // The output is checked before running(), and again after the end, so text written just
        // before exit is still found.
        if (output().find(text) != std::string::npos) {
            return true;
        }
        if (!running()) {
            // It may have written the text just before it ended.
            return output().find(text) != std::string::npos;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// One write; a short write, or a call after closeInput() (_input is -1), throws.
void ChildProcess::type(const std::string& text) const {
    if (_input < 0 ||
        ::write(_input, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
        throw std::runtime_error("cannot write to the program");
    }
}

void ChildProcess::closeInput() {
    if (_input >= 0) {
        ::close(_input);
        _input = -1;
    }
}

}  // namespace testing_support
