/*
 * Serves each accepted TLS connection: it blocks SIGPIPE on the serving thread, sets the socket's
 * send and receive time limits and runs the TLS handshake. It then hands requests one at a time to
 * cpp-httplib's process_request through a TlsStream that reads and writes through OpenSSL. Between
 * requests, nextRequestArrives asks OpenSSL for bytes it has already decrypted before it polls the
 * socket, so requests that arrived in the same write are still answered. The connection ends after
 * keep_alive_max_count_ requests, a failed or closing request, an idle keep-alive period or a
 * server stop.
 */
#include "sim/TlsServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <memory>

namespace Sim {

namespace {

// Requires one of the requested bits in revents, so a wake-up for an error or hang-up alone, a
// timeout or a poll failure all give false.
bool Wait(socket_t sock, short events, int timeoutMs) {
    pollfd entry{sock, events, 0};
    return ::poll(&entry, 1, timeoutMs) > 0 && (entry.revents & events) != 0;
}

// Only AF_INET6 is tested; every other family is read as IPv4. The buffer starts empty, so a
// failed inet_ntop yields an empty address.
std::pair<std::string, int> Address(const sockaddr_storage& address) {
    char text[INET6_ADDRSTRLEN] = "";
    if (address.ss_family == AF_INET6) {
        const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
        ::inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text);
        return {text, ntohs(v6.sin6_port)};
    }
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
    ::inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text);
    return {text, ntohs(v4.sin_port)};
}

// One TLS connection as cpp-httplib's request parser reads and writes it. The socket is
// blocking with send and receive time limits.
class TlsStream : public httplib::Stream {
  public:
    // Borrows the socket and SSL object; process_and_close_socket frees and closes them after the
    // stream is done.
    TlsStream(socket_t sock, SSL* ssl, int readTimeoutMs, int writeTimeoutMs)
        : _sock(sock), _ssl(ssl), _readTimeoutMs(readTimeoutMs), _writeTimeoutMs(writeTimeoutMs) {}

    bool is_readable() const override {
        // Bytes already decrypted inside OpenSSL never show on the socket, so SSL_pending is
        // checked before any poll.
        return SSL_pending(_ssl) > 0 || Wait(_sock, POLLIN, _readTimeoutMs);
    }
    bool is_writable() const override { return Wait(_sock, POLLOUT, _writeTimeoutMs); }
    ssize_t read(char* ptr, size_t size) override {
        // SSL_read takes an int, so the size is clamped to INT32_MAX. A closed connection or an
        // error (n <= 0) is reported as -1, a failed read.
        const int n = SSL_read(_ssl, ptr, static_cast<int>(std::min<size_t>(size, INT32_MAX)));
        return n > 0 ? n : -1;
    }
    ssize_t write(const char* ptr, size_t size) override {
        const int n = SSL_write(_ssl, ptr, static_cast<int>(std::min<size_t>(size, INT32_MAX)));
        return n > 0 ? n : -1;
    }
    // When getpeername fails, ip and port keep whatever the caller passed in.
    void get_remote_ip_and_port(std::string& ip, int& port) const override {
        sockaddr_storage address{};
        socklen_t length = sizeof address;
        if (::getpeername(_sock, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
            std::tie(ip, port) = Address(address);
        }
    }
    void get_local_ip_and_port(std::string& ip, int& port) const override {
        sockaddr_storage address{};
        socklen_t length = sizeof address;
        if (::getsockname(_sock, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
            std::tie(ip, port) = Address(address);
        }
    }
    socket_t socket() const override { return _sock; }

  private:
    socket_t _sock;
    SSL* _ssl;
    int _readTimeoutMs;
    int _writeTimeoutMs;
};

}  // namespace

bool TlsServer::nextRequestArrives(SSL* ssl, socket_t sock) const {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::seconds(keep_alive_timeout_sec_);
    // In short steps, so that a stopping server is noticed soon.
    while (svr_sock_ != INVALID_SOCKET) {
        // Polls in 100 ms steps, so a 5-second keep-alive limit takes up to about 50 polls. The
        // deadline is checked only after a poll, so even a zero limit gets one poll.
        if (SSL_pending(ssl) > 0 || Wait(sock, POLLIN, 100)) {
            return true;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
    }
    return false;
}

bool TlsServer::process_and_close_socket(socket_t sock) {
    // A peer that went away must give EPIPE, not end the process.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    // Affects only the calling thread, which is the one serving this socket.
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);

    const timeval readLimit{read_timeout_sec_, static_cast<suseconds_t>(read_timeout_usec_)};
    const timeval writeLimit{write_timeout_sec_, static_cast<suseconds_t>(write_timeout_usec_)};
    ::setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, &readLimit, sizeof readLimit);
    ::setsockopt(sock, SOL_SOCKET, SO_SNDTIMEO, &writeLimit, sizeof writeLimit);
    // Converts a limit to poll milliseconds; for example 5 s and 500000 µs give 5500.
    const auto milliseconds = [](const timeval& limit) {
        return static_cast<int>(limit.tv_sec * 1000 + limit.tv_usec / 1000);
    };

    bool served = false;
    // The unique_ptr frees the SSL object on every path out, including a failed handshake.
    const std::unique_ptr<SSL, decltype(&SSL_free)> ssl(SSL_new(ssl_context()), SSL_free);
    // When the handshake fails, nothing is served: the socket is still shut down and closed, and
    // false is returned.
    if (ssl && SSL_set_fd(ssl.get(), sock) == 1 && SSL_accept(ssl.get()) == 1) {
        TlsStream stream(sock, ssl.get(), milliseconds(readLimit), milliseconds(writeLimit));
        // left counts down from the keep-alive maximum; with a maximum of 5, the fifth request
        // runs with left == 1 and is marked as the connection's last.
        for (std::size_t left = keep_alive_max_count_;
             left > 0 && nextRequestArrives(ssl.get(), sock); --left) {
            bool closed = false;
            // The callback attaches the TLS session to each request so that handlers can inspect
            // it.
            served = process_request(stream, left == 1, closed, [&ssl](httplib::Request& request) {
                request.ssl = ssl.get();
            });
            if (!served || closed) {
                break;
            }
        }
        // close_notify is sent only after a successful handshake, inside this branch.
        SSL_shutdown(ssl.get());
    }
    ::shutdown(sock, SHUT_RDWR);
    ::close(sock);
    // Reflects only the last request handled, not the connection as a whole.
    return served;
}

}  // namespace Sim
