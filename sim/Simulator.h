// dropbox-sim's service: one HTTPS server on loopback with the API routes, the OAuth pages,
// the control interface, and the desktop client when asked for.
#pragma once

#include <memory>
#include <string>

#include "sim/CloudStore.h"
#include "sim/Faults.h"
#include "sim/NotifyServer.h"
#include "sim/SimOptions.h"
#include "sim/SyncClient.h"
#include "sim/TokenStore.h"

namespace httplib {
class SSLServer;
struct Request;
struct Response;
}  // namespace httplib

namespace Sim {

class Simulator {
  public:
    explicit Simulator(const SimOptions& options);
    ~Simulator();
    Simulator(const Simulator&) = delete;
    Simulator& operator=(const Simulator&) = delete;

    // Binds the port and the notify host's; throws std::runtime_error when it cannot.
    int bind();
    // Serves until stop() (call from another thread).
    void serve();
    // Returns once serve() is accepting connections.
    void waitUntilServing() const;
    void stop();
    std::string baseUrl() const;
    std::string notifyUrl() const { return _notify->url(); }

  private:
    void addApiRoutes();
    void addOAuthRoutes();
    void addControlRoutes();
    // Answers with the fault armed for the request's route, if any; false when the request
    // should be served normally.
    bool applyFault(const httplib::Request& request, httplib::Response& response);
    void logRequest(const httplib::Request& request, const httplib::Response& response);

    SimOptions _options;
    CloudStore _store;
    TokenStore _tokens;
    FaultTable _faults;
    RequestLog _log;
    std::unique_ptr<SyncClient> _client;
    std::unique_ptr<httplib::SSLServer> _server;
    std::unique_ptr<NotifyServer> _notify;
    int _port = 0;
};

}  // namespace Sim
