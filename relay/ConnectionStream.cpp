/*
 * Lets an HTTP server read and write an accepted Connection, first replaying the bytes already in
 * head and then reading from the socket or TLS session. Every socket operation is bounded by the
 * connection's deadline through socket time-outs. Between requests, awaitNextRequest keeps any
 * unread pipelined bytes and reads more until CheckHead reports a whole request.
 */
#include "relay/ConnectionStream.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>

#include "relay/RequestGate.h"

namespace Relay {

// Clears O_NONBLOCK, so reads and writes block and only the SO_RCVTIMEO and SO_SNDTIMEO limits set
// by armTimeouts bound them.
ConnectionStream::ConnectionStream(Connection& connection) : _connection(connection) {
    const int fd = _connection.fd.get();
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
}

// Each call sets both time-outs to whatever remains before the deadline. It returns false once the
// deadline has passed.
bool ConnectionStream::armTimeouts() const {
    using namespace std::chrono;
    const auto left =
        duration_cast<microseconds>(_connection.deadline - steady_clock::now()).count();
    if (left <= 0) {
        return false;
    }
    // The remainder is split into seconds and microseconds: for example, 2,500,000 µs left gives
    // tv_sec 2 and tv_usec 500000.
    const timeval timeout{static_cast<time_t>(left / 1'000'000),
                          static_cast<suseconds_t>(left % 1'000'000)};
    const int fd = _connection.fd.get();
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    return true;
}

bool ConnectionStream::is_readable() const {
    // Buffered head bytes stay readable even after the deadline. Only fresh socket reads are cut
    // off.
    return _consumed < _connection.head.size() ||
           std::chrono::steady_clock::now() < _connection.deadline;
}

bool ConnectionStream::is_writable() const {
    return std::chrono::steady_clock::now() < _connection.deadline;
}

ssize_t ConnectionStream::read(char* ptr, size_t size) {
    // Buffered bytes are always served first and never mixed with socket data in the same call, so
    // a read returns at most what is left of head.
    if (_consumed < _connection.head.size()) {
        const std::size_t count = std::min(size, _connection.head.size() - _consumed);
        std::memcpy(ptr, _connection.head.data() + _consumed, count);
        _consumed += count;
        return static_cast<ssize_t>(count);
    }
    // A zero-size request returns -1 rather than 0.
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
    // MSG_NOSIGNAL makes a peer that has gone away produce an error instead of SIGPIPE.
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
    // Drops only the bytes already consumed, leaving any pipelined next request at the front of
    // head.
    _connection.head.erase(0, std::min(_consumed, _connection.head.size()));
    _consumed = 0;
}

bool ConnectionStream::awaitNextRequest(std::chrono::milliseconds linger, std::size_t maxBytes,
                                        std::size_t maxBodyBytes) {
    keepUnread();
    const auto until = std::chrono::steady_clock::now() + linger;
    const int fd = _connection.fd.get();
    SSL* const ssl = _connection.ssl.get();
    for (;;) {
        // Checks before reading, so a next request that is already buffered is accepted without
        // touching the socket.
        const HeadState state = CheckHead(_connection.head, maxBodyBytes);
        if (state != HeadState::Incomplete) {
            return state == HeadState::Complete;
        }
        // This runs only while the head is incomplete, so an oversized but complete request has
        // already been judged by CheckHead.
        if (_connection.head.size() > maxBytes) {
            return false;
        }
        // Decrypted bytes held inside the TLS session are invisible to poll, so poll is skipped
        // whenever SSL_pending reports some.
        if (ssl == nullptr || SSL_pending(ssl) == 0) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  until - std::chrono::steady_clock::now())
                                  .count();
            pollfd readable{fd, POLLIN, 0};
            if (left <= 0 || ::poll(&readable, 1, static_cast<int>(left)) != 1) {
                return false;
            }
        }
        // Readable now: a read that finds less than a whole TLS record must not block.
        const int flags = ::fcntl(fd, F_GETFL);
        ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
        char buffer[4096];
        const ssize_t got = ssl != nullptr ? SSL_read(ssl, buffer, sizeof buffer)
                                           : ::recv(fd, buffer, sizeof buffer, 0);
        ::fcntl(fd, F_SETFL, flags);
        // The descriptor's flags were already restored above, so failure leaves the socket
        // blocking again.
        if (got <= 0) {
            // Nothing whole yet, or the client is gone: the gate sorts it out.
            return false;
        }
        _connection.head.append(buffer, static_cast<std::size_t>(got));
    }
}

void ConnectionStream::finish() {
    // close_notify is sent only while time remains before the deadline, so shutdown stays within
    // the connection's time limit.
    if (_connection.ssl && armTimeouts()) {
        SSL_shutdown(_connection.ssl.get());
    }
}

}  // namespace Relay
