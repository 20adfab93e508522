#include "relay/ConnectionStream.h"

#include <fcntl.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>

namespace Relay {

ConnectionStream::ConnectionStream(Connection& connection) : _connection(connection) {
    const int fd = _connection.fd.get();
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
}

bool ConnectionStream::armTimeouts() const {
    using namespace std::chrono;
    const auto left =
        duration_cast<microseconds>(_connection.deadline - steady_clock::now()).count();
    if (left <= 0) {
        return false;
    }
    const timeval timeout{static_cast<time_t>(left / 1'000'000),
                          static_cast<suseconds_t>(left % 1'000'000)};
    const int fd = _connection.fd.get();
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    return true;
}

bool ConnectionStream::is_readable() const {
    return _consumed < _connection.head.size() ||
           std::chrono::steady_clock::now() < _connection.deadline;
}

bool ConnectionStream::is_writable() const {
    return std::chrono::steady_clock::now() < _connection.deadline;
}

ssize_t ConnectionStream::read(char* ptr, size_t size) {
    if (_consumed < _connection.head.size()) {
        const std::size_t count = std::min(size, _connection.head.size() - _consumed);
        std::memcpy(ptr, _connection.head.data() + _consumed, count);
        _consumed += count;
        return static_cast<ssize_t>(count);
    }
    if (size == 0 || !armTimeouts()) {
        return -1;
    }
    if (_connection.ssl) {
        const int got = SSL_read(_connection.ssl.get(), ptr,
                                 static_cast<int>(std::min<size_t>(size, INT32_MAX)));
        return got > 0 ? got : -1;
    }
    return ::recv(_connection.fd.get(), ptr, size, 0);
}

ssize_t ConnectionStream::write(const char* ptr, size_t size) {
    if (!armTimeouts()) {
        return -1;
    }
    if (_connection.ssl) {
        const int sent = SSL_write(_connection.ssl.get(), ptr,
                                   static_cast<int>(std::min<size_t>(size, INT32_MAX)));
        return sent > 0 ? sent : -1;
    }
    return ::send(_connection.fd.get(), ptr, size, MSG_NOSIGNAL);
}

void ConnectionStream::get_remote_ip_and_port(std::string& ip, int& port) const {
    ip = _connection.peerAddress;
    port = _connection.peerPort;
}

void ConnectionStream::get_local_ip_and_port(std::string& ip, int& port) const {
    ip = _connection.localAddress;
    port = _connection.localPort;
}

socket_t ConnectionStream::socket() const {
    return _connection.fd.get();
}

void ConnectionStream::keepUnread() {
    _connection.head.erase(0, std::min(_consumed, _connection.head.size()));
    _consumed = 0;
}

void ConnectionStream::finish() {
    if (_connection.ssl && armTimeouts()) {
        SSL_shutdown(_connection.ssl.get());
    }
}

}  // namespace Relay
