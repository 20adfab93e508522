/*
 * Runs a private redis-server as a child process and waits until it answers PING on its unix
 * socket. stop sends SIGTERM, restart drops the old process and launches a new one on the same
 * socket, and pause and resume stop and continue it with signals.
 */
#include "tests/support/RedisServerFixture.h"

#include <hiredis/hiredis.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace testing_support {

namespace {

// Returns the first executable match among the PATH directories, using /usr/bin then /bin when
// PATH is unset, and throws when none has it.
std::string FindProgram(const std::string& name) {
    const char* const path = std::getenv("PATH");
    std::istringstream directories(path == nullptr ? "/usr/bin:/bin" : path);
    std::string directory;
    while (std::getline(directories, directory, ':')) {
        std::string candidate = directory + "/" + name;
        if (::access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
    }
    throw std::runtime_error(name + " not found on PATH (scripts/install-deps installs it)");
}

// True only when connecting over the socket within one second succeeds and PING gets the status
// reply PONG; context and reply are freed on every path.
bool Answers(const std::string& socketPath) {
    redisContext* const context = redisConnectUnixWithTimeout(socketPath.c_str(), {1, 0});
    if (context == nullptr) {
        return false;
    }
    bool pong = false;
    if (context->err == 0) {
        auto* const reply = static_cast<redisReply*>(redisCommand(context, "PING"));
        pong = reply != nullptr && reply->type == REDIS_REPLY_STATUS &&
               std::string(reply->str, reply->len) == "PONG";
        if (reply != nullptr) {
            freeReplyObject(reply);
        }
    }
    redisFree(context);
    return pong;
}

}  // namespace

RedisServerFixture::RedisServerFixture() : _socketPath(_dir.file("redis.sock")) {
    launch();
}

void RedisServerFixture::launch() {
    // Port 0 keeps the server off TCP, and an empty --save with appendonly off keeps it from
    // writing data files.
    _process = std::make_unique<ChildProcess>(
        std::vector<std::string>{FindProgram("redis-server"), "--port", "0", "--unixsocket",
                                 _socketPath, "--unixsocketperm", "700", "--save", "",
                                 "--appendonly", "no", "--dir", _dir.path(), "--daemonize", "no"},
        std::map<std::string, std::string>{});
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Polls every 10 ms for up to 20 s; a process that has already ended throws with its output at
    // once rather than waiting out the deadline.
    while (!Answers(_socketPath)) {
        if (!_process->running()) {
            throw std::runtime_error("redis-server ended before it was ready: " +
                                     _process->output());
        }
        if (std::chrono::steady_clock::now() > deadline) {
            throw std::runtime_error("redis-server did not get ready");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

RedisServerFixture::~RedisServerFixture() {
    stop();
}

void RedisServerFixture::stop() {
    if (_process) {
        _process->stop(SIGTERM, std::chrono::seconds(15));
    }
}

void RedisServerFixture::restart() {
    stop();
    // Resetting makes launch build a new ChildProcess rather than reuse the stopped one.
    _process.reset();
    launch();
}

// _process is dereferenced without a check.
void RedisServerFixture::pause() {
    _process->signal(SIGSTOP);
}

void RedisServerFixture::resume() {
    _process->signal(SIGCONT);
}

}  // namespace testing_support
