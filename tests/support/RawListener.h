// A raw TCP listener on loopback for tests where the exact request bytes matter; given a
// certificate and key it speaks TLS (for requests that refuse plain HTTP).
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>

namespace testing_support {

// Accepts one connection, reads one request (headers plus Content-Length bytes) and answers
// an empty 200.
class RawListener {
  public:
    // With a certificate file, a TLS context is built from the certificate chain and the PEM key;
    // without one, each exchange is plain TCP.
    RawListener(const std::string& certificateFile = "", const std::string& keyFile = "") {
        if (!certificateFile.empty()) {
            _tls = SSL_CTX_new(TLS_server_method());
            SSL_CTX_use_certificate_chain_file(_tls, certificateFile.c_str());
            SSL_CTX_use_PrivateKey_file(_tls, keyFile.c_str(), SSL_FILETYPE_PEM);
        }
        // Binding to port 0 on loopback lets the kernel pick a free port, which getsockname reads
        // back into _port; the serving thread starts only after listen.
        _socket = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(_socket, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(_socket, 1);
        socklen_t length = sizeof address;
        ::getsockname(_socket, reinterpret_cast<sockaddr*>(&address), &length);
        _port = ntohs(address.sin_port);
        _thread = std::thread([this] { serveOne(); });
    }
    // Joins the serving thread, so destroying the listener waits until a connection has been
    // accepted and answered.
    ~RawListener() {
        _thread.join();
        ::close(_socket);
        if (_tls != nullptr) {
            SSL_CTX_free(_tls);
        }
    }
    RawListener(const RawListener&) = delete;
    RawListener& operator=(const RawListener&) = delete;

    std::string url(const std::string& path) const {
        return (_tls != nullptr ? "https://localhost:" : "http://127.0.0.1:") +
               std::to_string(_port) + path;
    }
    // Blocks until the one request has been served; the finished thread is replaced with an empty
    // one so that the destructor's join still has a joinable thread.
    const std::string& request() {
        _thread.join();
        _thread = std::thread([] {});
        return _request;
    }

  private:
    void serveOne() {
        const int client = ::accept(_socket, nullptr, nullptr);
        SSL* const ssl = _tls != nullptr ? SSL_new(_tls) : nullptr;
        if (ssl != nullptr) {
            SSL_set_fd(ssl, client);
            SSL_accept(ssl);
        }
        char buffer[4096];
        // wanted stays npos until the blank line ending the headers arrives; the loop then reads
        // until the buffer holds headers plus body. Headers ending at index 100 with
        // "Content-Length: 5" give wanted = 100 + 4 + 5 = 109.
        std::size_t wanted = std::string::npos;
        while (_request.size() < wanted) {
            const ssize_t got = ssl != nullptr ? SSL_read(ssl, buffer, sizeof buffer)
                                               : ::recv(client, buffer, sizeof buffer, 0);
            // A closed or failed connection ends the read with whatever has arrived so far.
            if (got <= 0) {
                break;
            }
            _request.append(buffer, static_cast<std::size_t>(got));
            const auto end = _request.find("\r\n\r\n");
            if (end != std::string::npos && wanted == std::string::npos) {
                std::size_t body = 0;
                const auto at = _request.find("Content-Length: ");
                // Only a "Content-Length: " header found before the blank line counts; without one
                // the body is taken as empty.
                if (at != std::string::npos && at < end) {
                    body = std::stoul(_request.substr(at + 16));
                }
                wanted = end + 4 + body;
            }
        }
        // Every connection gets the same empty 200, whatever the request said.
        const std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n";
        if (ssl != nullptr) {
            SSL_write(ssl, reply.data(), static_cast<int>(reply.size()));
            SSL_shutdown(ssl);
            SSL_free(ssl);
        } else {
            ::send(client, reply.data(), reply.size(), MSG_NOSIGNAL);
        }
        ::close(client);
    }

    SSL_CTX* _tls = nullptr;
    int _socket = -1;
    int _port = 0;
    std::thread _thread;
    std::string _request;
};

}  // namespace testing_support
