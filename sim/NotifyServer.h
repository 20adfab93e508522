// The notify host: a second HTTPS listener that serves files/list_folder/longpoll, as
// Dropbox serves it from its own host. It takes no Authorization header (the cursor names
// the folder). Each waiting call holds a worker until a change or its time-out.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "sim/CloudStore.h"
#include "sim/SimOptions.h"

namespace httplib {
class SSLServer;
struct Request;
struct Response;
}  // namespace httplib

namespace Sim {

class NotifyServer {
  public:
    // Answers with an armed fault and returns true, or returns false.
    using FaultHook = std::function<bool(const httplib::Request&, httplib::Response&)>;
    using Logger = std::function<void(const httplib::Request&, const httplib::Response&)>;

    NotifyServer(const SimOptions& options, CloudStore& store, FaultHook fault, Logger logger);
    ~NotifyServer();
    NotifyServer(const NotifyServer&) = delete;
    NotifyServer& operator=(const NotifyServer&) = delete;

    // Binds the port; throws std::runtime_error when it cannot.
    int bind();
    // Serves on a thread of its own; returns once it accepts connections.
    void start();
    // Ends the waiting calls and the listener.
    void stop();
    std::string url() const;
    // The "backoff" (seconds) every answer carries from now on; 0: none.
    void setBackoff(int seconds) { _backoffSeconds = seconds; }

  private:
    void handle(const httplib::Request& request, httplib::Response& response);

    const SimOptions& _options;
    CloudStore& _store;
    FaultHook _fault;
    std::unique_ptr<httplib::SSLServer> _server;
    std::thread _thread;
    std::atomic<int> _backoffSeconds;
    int _port = 0;
};

// The URL of a listener on `host` (loopback 127.0.0.1 reads as localhost, which the
// certificate names).
std::string ListenerUrl(const std::string& host, int port);

}  // namespace Sim
