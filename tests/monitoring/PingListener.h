// A small HTTPS service on loopback that takes pings and keeps what it received: method,
// path and body. Answers with the status and body given (200 "OK" by default).
#pragma once

#ifndef CPPHTTPLIB_OPENSSL_SUPPORT
#define CPPHTTPLIB_OPENSSL_SUPPORT
#endif
#include <httplib.h>

#include <chrono>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace testing_support {

struct ReceivedPing {
    std::string method;
    std::string path;
    std::string body;
};

class PingListener {
  public:
    PingListener(const std::string& certificateFile, const std::string& keyFile, int status = 200,
                 std::string body = "OK")
        : _server(certificateFile.c_str(), keyFile.c_str()),
          _status(status),
          _body(std::move(body)) {
        if (!_server.is_valid()) {
            throw std::runtime_error("ping listener: bad certificate or key");
        }
        _server.Post(".*", [this](const httplib::Request& request, httplib::Response& response) {
            const std::lock_guard<std::mutex> lock(_mutex);
            _pings.push_back({request.method, request.path, request.body});
            response.status = _status;
            response.set_content(_body, _body.starts_with('{') ? "application/json" : "text/plain");
        });
        _port = _server.bind_to_any_port("127.0.0.1");
        if (_port <= 0) {
            throw std::runtime_error("ping listener: cannot bind");
        }
        _thread = std::thread([this] { _server.listen_after_bind(); });
        // stop() only ends a server that is already running.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!_server.is_running() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    ~PingListener() {
        _server.stop();
        _thread.join();
    }
    PingListener(const PingListener&) = delete;
    PingListener& operator=(const PingListener&) = delete;

    // host: a name the certificate is for.
    std::string url(const std::string& host, const std::string& path) const {
        return "https://" + host + ":" + std::to_string(_port) + path;
    }
    // What the following requests are answered with.
    void answer(int status, std::string body) {
        const std::lock_guard<std::mutex> lock(_mutex);
        _status = status;
        _body = std::move(body);
    }
    std::vector<ReceivedPing> pings() const {
        const std::lock_guard<std::mutex> lock(_mutex);
        return _pings;
    }

  private:
    httplib::SSLServer _server;
    int _port = 0;
    std::thread _thread;
    mutable std::mutex _mutex;
    std::vector<ReceivedPing> _pings;
    int _status;
    std::string _body;
};

}  // namespace testing_support
