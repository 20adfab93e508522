/*
 * Runs the accept-and-read loop behind RequestGate: run() waits on one epoll set holding the
 * listener, a stop eventfd, a give-back eventfd and every connection still being read, and
 * dispatches each ready descriptor. New sockets go through acceptAll() into admit(), which books
 * them by fd, serial, address and age, sets their deadlines and calls progress(). progress()
 * finishes the TLS handshake, and readHead() gathers bytes until CheckHead() calls the request
 * whole. release() takes a connection out of the books, both when it is dropped and when it is
 * handed to the Handoff callback. Apart from _returned, guarded by its mutex, and the eventfds
 * written by giveBack() and stop(), the books are touched only by the thread inside run().
 */
#include "relay/RequestGate.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <stdexcept>

namespace Relay {

namespace {

using Clock = std::chrono::steady_clock;

// Used on the head before searching it, so header names match whatever their case; the unsigned
// char cast keeps std::tolower defined for bytes above 127.
std::string Lowered(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Fills text and port from a socket address in numeric form, with the port in host byte order; any
// family other than AF_INET6 is read as IPv4.
void Numeric(const sockaddr_storage& address, std::string& text, int& port) {
    char buffer[INET6_ADDRSTRLEN] = {};
    if (address.ss_family == AF_INET6) {
        const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
        ::inet_ntop(AF_INET6, &v6.sin6_addr, buffer, sizeof buffer);
        port = ntohs(v6.sin6_port);
    } else {
        const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
        ::inet_ntop(AF_INET, &v4.sin_addr, buffer, sizeof buffer);
        port = ntohs(v4.sin_port);
    }
    text = buffer;
}

// A fixed answer written straight to a socket the gate refuses; best effort.
void Refuse(Connection& connection, const char* status) {
    // Content-Length is the status text's length because the body is that same text; e.g. "400 Bad
    // Request" gives 15. MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE.
    const std::string reply = std::string("HTTP/1.1 ") + status +
                              "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: " +
                              std::to_string(std::char_traits<char>::length(status)) +
                              "\r\nConnection: close\r\n\r\n" + status;
    if (connection.ssl) {
        SSL_write(connection.ssl.get(), reply.data(), static_cast<int>(reply.size()));
    } else {
        ::send(connection.fd.get(), reply.data(), reply.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    }
}

}  // namespace

// Scans only up to the first blank line, so a later pipelined request is not read as headers.
// Names are matched right after a CRLF, which keeps the request line and names such as
// x-content-length out; the first Content-Length found wins.
HeadState CheckHead(const std::string& bytes, std::size_t maxBodyBytes) {
    const auto end = bytes.find("\r\n\r\n");
    if (end == std::string::npos) {
        return HeadState::Incomplete;
    }
    const std::string head = Lowered(bytes.substr(0, end + 2));
    if (head.find("\r\ntransfer-encoding:") != std::string::npos) {
        // No route takes a body; a chunked one could be fed forever.
        return HeadState::Refused;
    }
    const auto field = head.find("\r\ncontent-length:");
    if (field == std::string::npos) {
        return HeadState::Complete;
    }
    // 17 is the length of "\r\ncontent-length:", so position lands just past the colon, then skips
    // spaces (not tabs).
    auto position = field + 17;
    while (position < head.size() && head[position] == ' ') {
        ++position;
    }
    std::size_t length = 0;
    // from_chars stops at the first non-digit, so "5\r\n" parses as 5; a missing or non-numeric
    // value sets error.
    const auto [next, error] =
        std::from_chars(head.data() + position, head.data() + head.size(), length);
    if (error != std::errc() || length > maxBodyBytes) {
        return HeadState::Complete;  // the server refuses it without reading the body
    }
    // Whole once the body is in: e.g. a blank line found at end = 40 with Content-Length 5 needs
    // at least 40 + 4 + 5 = 49 bytes.
    return bytes.size() >= end + 4 + length ? HeadState::Complete : HeadState::Incomplete;
}

RequestGate::RequestGate(int listener, SSL_CTX* tls, GateLimits limits, Handoff handoff)
    : _listener(listener),
      _tls(tls),
      _limits(limits),
      _handoff(std::move(handoff)),
      _epoll(::epoll_create1(EPOLL_CLOEXEC)),
      _wakeup(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)),
      _returns(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
    if (!_epoll || !_wakeup || !_returns) {
        throw std::runtime_error("cannot set up the connection gate");
    }
    // Registered with data.fd set, which is how run() tells these three apart from client sockets;
    // no EPOLLET is used, so readiness is reported on every wait while it lasts.
    watch(_listener, EPOLLIN, true);
    watch(_wakeup.get(), EPOLLIN, true);
    watch(_returns.get(), EPOLLIN, true);
}

// The push happens before the eventfd write, so once run() wakes on _returns the connection is
// already in _returned.
void RequestGate::giveBack(std::unique_ptr<Connection> connection) {
    {
        const std::lock_guard<std::mutex> lock(_returnedMutex);
        _returned.push_back(std::move(connection));
    }
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(_returns.get(), &one, sizeof one);
}

// Reading the eventfd resets its counter, so one wakeup covers any number of giveBack() calls
// before it. The vector is swapped out under the lock and admitted after, so admit() never runs
// with _returnedMutex held; a returned connection is admitted as handshaken.
void RequestGate::takeBack() {
    std::uint64_t count = 0;
    [[maybe_unused]] const auto got = ::read(_returns.get(), &count, sizeof count);
    std::vector<std::unique_ptr<Connection>> returned;
    {
        const std::lock_guard<std::mutex> lock(_returnedMutex);
        returned.swap(_returned);
    }
    for (std::unique_ptr<Connection>& connection : returned) {
        admit(std::move(connection), true);
    }
}

RequestGate::~RequestGate() = default;

// add picks EPOLL_CTL_ADD for a new descriptor and EPOLL_CTL_MOD to switch an existing one between
// EPOLLIN and EPOLLOUT.
void RequestGate::watch(int fd, std::uint32_t events, bool add) {
    epoll_event event{};
    event.events = events;
    event.data.fd = fd;
    ::epoll_ctl(_epoll.get(), add ? EPOLL_CTL_ADD : EPOLL_CTL_MOD, fd, &event);
}

// Only signals the loop, which sees the eventfd on its next wait and leaves run().
void RequestGate::stop() {
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(_wakeup.get(), &one, sizeof one);
}

void RequestGate::run() {
    _running = true;
    std::vector<epoll_event> events(256);
    for (;;) {
        // The 100 ms timeout bounds how late expire() runs when nothing is ready; on EINTR count
        // is -1, so the dispatch loop is skipped and expire() still runs.
        const int count =
            ::epoll_wait(_epoll.get(), events.data(), static_cast<int>(events.size()), 100);
        if (count < 0 && errno != EINTR) {
            break;
        }
        bool stopping = false;
        for (int i = 0; i < count; ++i) {
            const int fd = events[static_cast<std::size_t>(i)].data.fd;
            // The rest of the batch is still served before the loop ends.
            if (fd == _wakeup.get()) {
                stopping = true;
            } else if (fd == _listener) {
                acceptAll();
            } else if (fd == _returns.get()) {
                takeBack();
            } else {
                progress(fd);
            }
        }
        if (stopping) {
            break;
        }
        expire();
    }
    // Clearing the map destroys the Connection objects still being read.
    _pending.clear();
    _liveByAddress.clear();
    _running = false;
}

// Accepts until accept4 fails, since one readiness of the level-triggered listener may stand for
// many queued connections.
void RequestGate::acceptAll() {
    for (;;) {
        sockaddr_storage peer{};
        socklen_t length = sizeof peer;
        const int fd = ::accept4(_listener, reinterpret_cast<sockaddr*>(&peer), &length,
                                 SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            // EAGAIN: all taken. EMFILE and the like: the rest wait in the backlog.
            return;
        }
        auto connection = std::make_unique<Connection>();
        connection->fd.reset(fd);
        // peerAddress, kept as numeric text, is the key for the per-address limits.
        Numeric(peer, connection->peerAddress, connection->peerPort);
        sockaddr_storage local{};
        length = sizeof local;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length);
        Numeric(local, connection->localAddress, connection->localPort);
        const int yes = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
        if (_tls != nullptr) {
            connection->ssl.reset(SSL_new(_tls));
            // When SSL_new fails the new Connection goes out of scope unbooked and accepting goes
            // on with the next socket.
            if (!connection->ssl) {
                continue;
            }
            SSL_set_fd(connection->ssl.get(), fd);
            SSL_set_accept_state(connection->ssl.get());
        }
        // Without TLS there is no handshake, so the connection is admitted as handshaken.
        admit(std::move(connection), _tls == nullptr);
    }
}

// Books a connection and starts reading it. The serial, fresh on every admission, tells apart
// entries of an fd number the kernel has since reused, or of a connection given back and admitted
// again; queue and deadline entries with an older serial are ignored.
void RequestGate::admit(std::unique_ptr<Connection> connection, bool handshaken) {
    // Forced nonblocking whatever the socket's earlier state, since readHead() reads until the
    // socket would block.
    const int flags = ::fcntl(connection->fd.get(), F_GETFL);
    ::fcntl(connection->fd.get(), F_SETFL, flags | O_NONBLOCK);
    auto& sameAddress = _byAddress[connection->peerAddress];
    const auto now = Clock::now();
    // Oldest first; entries of connections gone already are skipped. A connection from the
    // same address is dropped only once it has had a fair time for its request: a burst of
    // quick requests from one address (a NAT) is not cut short.
    auto dropOldest = [this, now](std::queue<std::pair<int, std::uint64_t>>& queue,
                                  std::chrono::milliseconds minimumAge) {
        // When the oldest live entry is younger than minimumAge it stays, nothing is dropped and
        // the new connection is admitted beyond the limit; with minimumAge 0 the oldest live one
        // is always dropped.
        while (!queue.empty()) {
            const auto entry = queue.front();
            if (!isPending(entry)) {
                queue.pop();
                continue;
            }
            if (now - _pending.at(entry.first).admitted >= minimumAge) {
                queue.pop();
                drop(entry.first);
            }
            return;
        }
    };
    // Example with perAddress 16 and fairTime 1000 ms: a 17th connection drops the address's
    // oldest only if that one was admitted at least a second ago.
    if (_liveByAddress[connection->peerAddress] >= _limits.perAddress) {
        dropOldest(sameAddress, _limits.fairTime);
    }
    // Checked after the per-address step, which may already have brought the total under the cap.
    if (_pending.size() >= _limits.total) {
        dropOldest(_byAge, std::chrono::milliseconds(0));
    }
    const int fd = connection->fd.get();
    const std::uint64_t serial = ++_serial;
    connection->deadline = now + _limits.head;
    // With the defaults an unhandshaken connection gets two deadlines, now + 5 s for the handshake
    // and now + 10 s for the whole head, both counted from admission; a handshaken one gets only
    // the second.
    const auto firstDue = handshaken ? connection->deadline : now + _limits.handshake;
    _byAddress[connection->peerAddress].emplace(fd, serial);
    _byAge.emplace(fd, serial);
    _deadlines.push({firstDue, fd, serial});
    if (!handshaken) {
        _deadlines.push({connection->deadline, fd, serial});
    }
    ++_liveByAddress[connection->peerAddress];
    // admitted is the age dropOldest() compares with fairTime.
    _pending[fd] = Pending{std::move(connection), serial, handshaken, now};
    watch(fd, EPOLLIN, true);
    // Called at once: a returned connection may already hold a whole request in its head, and a
    // new socket may have data waiting.
    progress(fd);
}

void RequestGate::progress(int fd) {
    const auto found = _pending.find(fd);
    if (found == _pending.end()) {
        return;
    }
    Pending& pending = found->second;
    // SSL_accept is resumed on each readiness until it returns 1; WANT_READ or WANT_WRITE re-arms
    // the socket for the direction OpenSSL waits on, and any other error drops the connection.
    if (!pending.handshaken) {
        SSL* const ssl = pending.connection->ssl.get();
        const int result = SSL_accept(ssl);
        if (result != 1) {
            const int error = SSL_get_error(ssl, result);
            if (error == SSL_ERROR_WANT_READ) {
                watch(fd, EPOLLIN, false);
            } else if (error == SSL_ERROR_WANT_WRITE) {
                watch(fd, EPOLLOUT, false);
            } else {
                drop(fd);
            }
            return;
        }
        pending.handshaken = true;
        // Back to EPOLLIN in case the handshake last waited for writing, then straight on to
        // reading, since the request may have arrived with the handshake's end.
        watch(fd, EPOLLIN, false);
    }
    readHead(pending);
}

// Reads until the socket would block, then judges all buffered bytes, including any left in head
// from an earlier request.
bool RequestGate::readHead(Pending& pending) {
    Connection& connection = *pending.connection;
    const int fd = connection.fd.get();
    char buffer[4096];
    for (;;) {
        ssize_t got = 0;
        if (connection.ssl) {
            got = SSL_read(connection.ssl.get(), buffer, sizeof buffer);
            if (got <= 0) {
                const int error = SSL_get_error(connection.ssl.get(), static_cast<int>(got));
                if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
                    // SSL_read can need to write, so the socket is re-armed for whichever
                    // direction OpenSSL asks for.
                    watch(fd, error == SSL_ERROR_WANT_READ ? EPOLLIN : EPOLLOUT, false);
                    break;
                }
                drop(fd);
                return true;
            }
        } else {
            got = ::recv(fd, buffer, sizeof buffer, 0);
            // EINTR is handled like EAGAIN: the loop ends and level-triggered epoll reports the
            // socket again if data remains.
            if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
                break;
            }
            // Zero means the client closed its side before its request was whole.
            if (got <= 0) {
                drop(fd);
                return true;
            }
        }
        connection.head.append(buffer, static_cast<std::size_t>(got));
        // The cap covers head and body together; with the defaults 32768 + 1024 = 33792 bytes.
        if (connection.head.size() > _limits.maxHeadBytes + _limits.maxBodyBytes) {
            Refuse(connection, "431 Request Header Fields Too Large");
            drop(fd);
            return true;
        }
    }
    // Incomplete keeps the connection watched; Refused comes only from a Transfer-Encoding header.
    switch (CheckHead(connection.head, _limits.maxBodyBytes)) {
        case HeadState::Incomplete:
            return false;
        case HeadState::Refused:
            Refuse(connection, "400 Bad Request");
            drop(fd);
            return true;
        case HeadState::Complete:
            handOff(fd);
            return true;
    }
    return false;
}

// An entry counts only while its fd is pending under the same serial, so entries of a dropped
// connection whose fd was reused read as stale.
bool RequestGate::isPending(const std::pair<int, std::uint64_t>& entry) const {
    const auto found = _pending.find(entry.first);
    return found != _pending.end() && found->second.serial == entry.second;
}

void RequestGate::drop(int fd) {
    release(fd);
}

void RequestGate::handOff(int fd) {
    _handoff(release(fd));
}

// Removes the fd from epoll before the books. Queue and deadline entries stay and are later
// skipped by serial; an address's live count is erased at zero so the map holds only addresses
// still being read.
std::unique_ptr<Connection> RequestGate::release(int fd) {
    ::epoll_ctl(_epoll.get(), EPOLL_CTL_DEL, fd, nullptr);
    const auto found = _pending.find(fd);
    std::unique_ptr<Connection> connection = std::move(found->second.connection);
    _pending.erase(found);
    const auto live = _liveByAddress.find(connection->peerAddress);
    if (live != _liveByAddress.end() && --live->second == 0) {
        _liveByAddress.erase(live);
    }
    return connection;
}

// Deadlines leave the min-heap in time order; those whose fd is gone or carries another serial are
// discarded.
void RequestGate::expire() {
    const auto now = Clock::now();
    while (!_deadlines.empty() && _deadlines.top().when <= now) {
        const Due due = _deadlines.top();
        _deadlines.pop();
        const auto found = _pending.find(due.fd);
        if (found == _pending.end() || found->second.serial != due.serial) {
            continue;
        }
        // The handshake's deadline passes harmlessly once the handshake is done.
        if (found->second.handshaken && due.when < found->second.connection->deadline) {
            continue;
        }
        drop(due.fd);
    }
    // Trimming runs at most every 100 ms.
    if (now - _trimmed < std::chrono::milliseconds(100)) {
        return;
    }
    _trimmed = now;
    // Queues of connections long gone are trimmed, so they cannot grow without bound.
    auto trim = [this](std::queue<std::pair<int, std::uint64_t>>& queue) {
        while (!queue.empty() && !isPending(queue.front())) {
            queue.pop();
        }
    };
    trim(_byAge);
    // Addresses whose queue has emptied are erased from the map.
    for (auto it = _byAddress.begin(); it != _byAddress.end();) {
        trim(it->second);
        it = it->second.empty() ? _byAddress.erase(it) : std::next(it);
    }
}

}  // namespace Relay
