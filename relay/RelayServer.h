// The relay's two routes on one HTTP or HTTPS listener: Dropbox's redirect after the
// person's decision, and the program's one-time lookup of the token.
//
// A gate thread reads every request's head; complete requests go to one of two thread
// pools: redirects (which exchange codes at Dropbox) to their own, bounded pool, everything
// else to the request pool, so neither slow clients nor a flood of codes can hold up a
// lookup.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "relay/Connection.h"
#include "relay/PendingStore.h"
#include "relay/RateLimiter.h"
#include "relay/RelayLog.h"
#include "relay/RelayOptions.h"
#include "relay/TokenExchange.h"

namespace httplib {
struct Request;
struct Response;
}  // namespace httplib

namespace Relay {

class RequestGate;
class TlsContext;
class WorkerPool;

inline constexpr const char* kRedirectPath = "/api/velmora/authorization-redirect";
inline constexpr const char* kLookupPath = "/api/velmora/lookup-access-token";
// Ids are a host name, a time and a random part: far shorter than this.
inline constexpr std::size_t kMaxIdLength = 512;

class RelayServer {
  public:
    // clock: the time that entries are stamped and judged by.
    RelayServer(const RelayOptions& options, PendingStore& store, const TokenExchange& exchange,
                RateLimiter& limiter, RelayLog& log, Clock clock = NowMillis);
    ~RelayServer();
    RelayServer(const RelayServer&) = delete;
    RelayServer& operator=(const RelayServer&) = delete;

    // Binds the port and returns it; throws std::runtime_error when it cannot (also when
    // another process listens there already).
    int bind();
    // Serves until stop() (called from another thread), then finishes the requests taken.
    void serve();
    // Returns once serve() accepts connections.
    void waitUntilServing() const;
    void stop();
    // The relay's address as Dropbox and the program see it, without a trailing "/".
    std::string baseUrl() const;

  private:
    class Router;

    void dispatch(std::unique_ptr<Connection> connection);
    void answer(Connection& connection);
    void onRedirect(const httplib::Request& request, httplib::Response& response);
    void onCode(const std::string& id, const std::string& code, httplib::Response& response);
    void onLookup(const httplib::Request& request, httplib::Response& response);
    void page(httplib::Response& response, int status, const std::string& title,
              const std::string& text);
    // Keeps a declined or failed entry; false (with a busy page as the answer) when the
    // store has no room for it.
    bool keepNote(const std::string& id, EntryKind kind, const std::string& value,
                  httplib::Response& response);
    std::string clientAddress(const httplib::Request& request) const;

    const RelayOptions& _options;
    PendingStore& _store;
    const TokenExchange& _exchange;
    RateLimiter& _limiter;
    RelayLog& _log;
    const Clock _clock;
    std::unique_ptr<TlsContext> _tls;
    std::unique_ptr<Router> _router;
    UniqueFd _listener;
    int _port = 0;
    std::atomic<bool> _stopping{false};
    std::unique_ptr<RequestGate> _gate;
    // Declared last: destroyed first, finishing their jobs while everything above is there.
    std::unique_ptr<WorkerPool> _requests;
    std::unique_ptr<WorkerPool> _exchanges;
};

}  // namespace Relay
