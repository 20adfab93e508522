// The exact bytes a request puts on the wire, seen by a raw TCP listener.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "curl/Curl.h"

namespace {

// Accepts one connection, reads one request (headers plus Content-Length bytes) and answers
// an empty 200.
class RawListener {
  public:
    RawListener() {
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
    ~RawListener() {
        _thread.join();
        ::close(_socket);
    }
    RawListener(const RawListener&) = delete;
    RawListener& operator=(const RawListener&) = delete;

    std::string url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(_port) + path;
    }
    const std::string& request() {
        _thread.join();
        _thread = std::thread([] {});
        return _request;
    }

  private:
    void serveOne() {
        const int client = ::accept(_socket, nullptr, nullptr);
        char buffer[4096];
        std::size_t wanted = std::string::npos;
        while (_request.size() < wanted) {
            const ssize_t got = ::recv(client, buffer, sizeof buffer, 0);
            if (got <= 0) {
                break;
            }
            _request.append(buffer, static_cast<std::size_t>(got));
            const auto end = _request.find("\r\n\r\n");
            if (end != std::string::npos && wanted == std::string::npos) {
                std::size_t body = 0;
                const auto at = _request.find("Content-Length: ");
                if (at != std::string::npos && at < end) {
                    body = std::stoul(_request.substr(at + 16));
                }
                wanted = end + 4 + body;
            }
        }
        const std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n";
        ::send(client, reply.data(), reply.size(), MSG_NOSIGNAL);
        ::close(client);
    }

    int _socket = -1;
    int _port = 0;
    std::thread _thread;
    std::string _request;
};

}  // namespace

TEST(RequestBytes, HeadersGoInMapOrderAndTheBodyUnchanged) {
    RawListener listener;
    const curl::HeaderMap headers{{"Dropbox-API-Arg", "{\"path\": \"/a\"}"},
                                  {"Content-Type", "application/octet-stream"},
                                  {"Authorization", "Bearer abc"}};
    const std::string body = "bytes\r\n\0end";
    EXPECT_EQ(
        curl::Post(listener.url("/2/files/upload"), body.data(), static_cast<int>(body.size()),
                   nullptr, &headers, true, 10, false, false, "", curl::DefaultIPResolution),
        200);
    const std::string& request = listener.request();
    const std::string expectedStart = "POST /2/files/upload HTTP/1.1\r\nHost: 127.0.0.1:";
    EXPECT_EQ(request.rfind(expectedStart, 0), 0U) << request;
    const auto authorization = request.find("\r\nAuthorization: Bearer abc\r\n");
    const auto contentType = request.find("\r\nContent-Type: application/octet-stream\r\n");
    const auto argument = request.find("\r\nDropbox-API-Arg: {\"path\": \"/a\"}\r\n");
    ASSERT_NE(authorization, std::string::npos) << request;
    EXPECT_LT(authorization, contentType);
    EXPECT_LT(contentType, argument);
    EXPECT_EQ(request.substr(request.size() - body.size()), body);
    EXPECT_EQ(request.find("User-Agent"), std::string::npos);
}

TEST(RequestBytes, EmptyHeaderMapAddsNothing) {
    RawListener listener;
    const curl::HeaderMap none;
    EXPECT_EQ(curl::Get(listener.url("/x"), nullptr, &none, true, 10, false, false, "",
                        curl::DefaultIPResolution),
              200);
    const std::string& request = listener.request();
    const std::string prefix = "GET /x HTTP/1.1\r\nHost: 127.0.0.1:";
    ASSERT_EQ(request.rfind(prefix, 0), 0U) << request;
    EXPECT_EQ(request.substr(request.find("\r\n", prefix.size())), "\r\nAccept: */*\r\n\r\n");
}

TEST(RequestBytes, DeleteRequestSendsTheMethodWithoutBody) {
    RawListener listener;
    EXPECT_EQ(curl::Request("DELETE", listener.url("/item"), nullptr, nullptr, nullptr, true, 10,
                            false, false, "", curl::DefaultIPResolution),
              200);
    const std::string& request = listener.request();
    EXPECT_EQ(request.rfind("DELETE /item HTTP/1.1\r\n", 0), 0U) << request;
    EXPECT_EQ(request.substr(request.size() - 4), "\r\n\r\n");
    EXPECT_EQ(request.find("Content-Length"), std::string::npos);
}
