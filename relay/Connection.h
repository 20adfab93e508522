// One accepted client connection: its socket, its TLS session when the relay serves HTTPS,
// the addresses at both ends and the bytes read of its request so far.
#pragma once

#include <openssl/ssl.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <utility>

namespace Relay {

// Owns a file descriptor and closes it.
class UniqueFd {
  public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : _fd(fd) {}
    ~UniqueFd() { reset(); }
    UniqueFd(UniqueFd&& other) noexcept : _fd(std::exchange(other._fd, -1)) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) {
            reset(std::exchange(other._fd, -1));
        }
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int get() const { return _fd; }
    explicit operator bool() const { return _fd >= 0; }
    void reset(int fd = -1) {
        if (_fd >= 0) {
            ::close(_fd);
        }
        _fd = fd;
    }

  private:
    int _fd = -1;
};

struct FreeSsl {
    void operator()(SSL* ssl) const { SSL_free(ssl); }
};

struct Connection {
    UniqueFd fd;
    std::unique_ptr<SSL, FreeSsl> ssl;  // null for plain HTTP
    std::string peerAddress;            // numeric
    int peerPort = 0;
    std::string localAddress;
    int localPort = 0;
    std::string head;  // what the client sent so far: the request line, headers, maybe more
    int served = 0;    // requests answered on it so far
    // After this the connection is dropped, however far it got.
    std::chrono::steady_clock::time_point deadline;
};

}  // namespace Relay
