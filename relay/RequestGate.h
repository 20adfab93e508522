// Accepts connections and reads each one's request head (after the TLS handshake, when
// there is TLS) on one thread with epoll, and hands a connection to the caller only once its
// head is complete. Slow or silent clients therefore hold a socket, never a request thread.
// Each connection has a deadline for its handshake and one for its whole head; a client
// address may have a few connections still being read, and a new one beyond that drops its
// oldest (once that one has had a fair time), as a new one beyond the overall cap drops the
// oldest of all.
#pragma once

#include <openssl/ssl.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <queue>
#include <string>
#include <unordered_map>
#include <vector>

#include "relay/Connection.h"

namespace Relay {

struct GateLimits {
    std::chrono::milliseconds handshake{5000};
    std::chrono::milliseconds head{10000};
    std::size_t perAddress = 16;
    // Beyond perAddress, a new connection drops the address's oldest once that one has had
    // this long.
    std::chrono::milliseconds fairTime{1000};
    std::size_t total = 4096;
    std::size_t maxHeadBytes = std::size_t{32} * 1024;
    std::size_t maxBodyBytes = 1024;
};

class RequestGate {
  public:
    using Handoff = std::function<void(std::unique_ptr<Connection>)>;

    // listener: a bound, listening socket, owned by the caller. tls: null for plain HTTP.
    RequestGate(int listener, SSL_CTX* tls, GateLimits limits, Handoff handoff);
    ~RequestGate();
    RequestGate(const RequestGate&) = delete;
    RequestGate& operator=(const RequestGate&) = delete;

    // Runs until stop() (from any thread).
    void run();
    // Takes a kept-alive connection back (from any thread) to read its next request; what
    // it sent already beyond the last request stays in its head.
    void giveBack(std::unique_ptr<Connection> connection);
    void stop();
    bool running() const { return _running; }

  private:
    struct Pending {
        std::unique_ptr<Connection> connection;
        std::uint64_t serial = 0;
        bool handshaken = false;
        std::chrono::steady_clock::time_point admitted;
    };
    struct Due {
        std::chrono::steady_clock::time_point when;
        int fd;
        std::uint64_t serial;
        bool operator>(const Due& other) const { return when > other.when; }
    };

    void acceptAll();
    void admit(std::unique_ptr<Connection> connection, bool handshaken);
    void takeBack();
    void progress(int fd);
    // Reads what the client sent; true when the connection is gone or handed off.
    bool readHead(Pending& pending);
    bool isPending(const std::pair<int, std::uint64_t>& entry) const;
    void drop(int fd);
    // Takes the connection out of the gate's books.
    std::unique_ptr<Connection> release(int fd);
    void handOff(int fd);
    void expire();
    void watch(int fd, std::uint32_t events, bool add);

    int _listener;
    SSL_CTX* _tls;
    GateLimits _limits;
    Handoff _handoff;
    UniqueFd _epoll;
    UniqueFd _wakeup;
    UniqueFd _returns;
    std::mutex _returnedMutex;
    std::vector<std::unique_ptr<Connection>> _returned;
    std::atomic<bool> _running{false};
    std::uint64_t _serial = 0;
    std::unordered_map<int, Pending> _pending;
    // Connections still being read per client address, oldest first (fd, serial).
    std::map<std::string, std::queue<std::pair<int, std::uint64_t>>> _byAddress;
    std::queue<std::pair<int, std::uint64_t>> _byAge;
    std::unordered_map<std::string, std::size_t> _liveByAddress;
    std::priority_queue<Due, std::vector<Due>, std::greater<>> _deadlines;
    std::chrono::steady_clock::time_point _trimmed;
};

// Whether the buffered bytes hold a whole request: its head and the body its Content-Length
// announces (when that is within limit; a longer one is the server's to refuse).
enum class HeadState { Incomplete, Complete, Refused };
HeadState CheckHead(const std::string& bytes, std::size_t maxBodyBytes);

}  // namespace Relay
