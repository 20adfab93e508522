// The relay's two routes on one HTTP or HTTPS listener: Dropbox's redirect after the
// person's decision, and the program's one-time lookup of the token.
#pragma once

#include <memory>
#include <string>

#include "relay/PendingStore.h"
#include "relay/RateLimiter.h"
#include "relay/RelayLog.h"
#include "relay/RelayOptions.h"
#include "relay/TokenExchange.h"

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace Relay {

inline constexpr const char* kRedirectPath = "/api/velmora/authorization-redirect";
inline constexpr const char* kLookupPath = "/api/velmora/lookup-access-token";
// Ids are a host name, a time and a random part: far shorter than this.
inline constexpr std::size_t kMaxIdLength = 512;

class RelayServer {
  public:
    RelayServer(const RelayOptions& options, PendingStore& store, const TokenExchange& exchange,
                RateLimiter& limiter, RelayLog& log);
    ~RelayServer();
    RelayServer(const RelayServer&) = delete;
    RelayServer& operator=(const RelayServer&) = delete;

    // Binds the port and returns it; throws std::runtime_error when it cannot.
    int bind();
    // Serves until stop() (called from another thread).
    void serve();
    // Returns once serve() accepts connections.
    void waitUntilServing() const;
    void stop();
    // The relay's address as Dropbox and the program see it, without a trailing "/".
    std::string baseUrl() const;

  private:
    void onRedirect(const httplib::Request& request, httplib::Response& response);
    void onLookup(const httplib::Request& request, httplib::Response& response);
    void page(httplib::Response& response, int status, const std::string& title,
              const std::string& text);
    // Keeps the entry; false (with a busy page as the answer) when the store is full.
    bool keep(const std::string& id, EntryKind kind, std::string value, bool replace,
              httplib::Response& response);
    std::string clientAddress(const httplib::Request& request) const;

    const RelayOptions& _options;
    PendingStore& _store;
    const TokenExchange& _exchange;
    RateLimiter& _limiter;
    RelayLog& _log;
    std::unique_ptr<httplib::Server> _server;
    int _port = 0;
};

}  // namespace Relay
