#include "relay/RelayServer.h"

#include <httplib.h>
#include <netdb.h>
#include <sys/socket.h>

#include <chrono>
#include <map>
#include <stdexcept>
#include <thread>
#include <utility>

#include "common/SecretText.h"
#include "dropbox/Endpoints.h"
#include "relay/ConnectionStream.h"
#include "relay/LogText.h"
#include "relay/RelayPages.h"
#include "relay/RequestGate.h"
#include "relay/TlsContext.h"
#include "relay/WorkerPool.h"

namespace Relay {

namespace {

constexpr const char* kPlainText = "text/plain; charset=utf-8";
constexpr const char* kHtml = "text/html; charset=utf-8";
// The relay's requests are a request line with a short query and a few headers, and carry
// no body. cpp-httplib itself refuses a request line or a header line over 8 KB and a body
// over the payload limit; it has no cap on the number of header lines, so that is checked
// here.
constexpr std::size_t kMaxHeaderCount = 64;
constexpr std::size_t kMaxHeaderBytes = std::size_t{16} * 1024;
constexpr std::size_t kMaxBodyBytes = 1024;
// Dropbox's error descriptions are a sentence; anything longer is cut before it is kept.
constexpr std::size_t kMaxDescriptionLength = 200;
// Time for a request once its head is in: the exchange's 30 s and the answer.
constexpr auto kServeTime = std::chrono::seconds(45);
// Requests waiting for a free thread; beyond them a request is turned away at once.
constexpr std::size_t kQueuedRequests = 256;
constexpr std::size_t kQueuedExchangesPerThread = 8;
// How long a thread waits for a kept-alive connection's next request before handing it
// back to the gate; a head larger than this goes through the gate.
constexpr auto kLinger = std::chrono::milliseconds(2);
constexpr std::size_t kMaxHeadBytes = std::size_t{32} * 1024;
// Requests one kept-alive connection may carry.
constexpr int kRequestsPerConnection = 1000;

std::string Trim(const std::string& text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

void Answer(httplib::Response& response, int status, const std::string& text) {
    response.status = status;
    response.set_content(text, kPlainText);
}

// The path of a request line ("GET /path?query HTTP/1.1").
std::string RequestPath(const std::string& head) {
    const auto start = head.find(' ');
    if (start == std::string::npos) {
        return {};
    }
    const auto end = head.find_first_of(" ?\r\n", start + 1);
    return head.substr(start + 1, end == std::string::npos ? end : end - start - 1);
}

// An answer written without cpp-httplib, for a request no thread can take now.
void WriteBusy(Connection& connection) {
    connection.deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    ConnectionStream stream(connection);
    const std::string body =
        ResultPage("Please try again later",
                   "The relay is busy right now. Your authorization code has not been used: "
                   "reload this page in a minute, or return to Velmora and authorize again.");
    const std::string reply =
        "HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/html; charset=utf-8\r\n"
        "Cache-Control: no-store\r\nRetry-After: 30\r\nConnection: close\r\nContent-Length: " +
        std::to_string(body.size()) + "\r\n\r\n" + body;
    stream.write(reply.data(), reply.size());
    stream.finish();
}

}  // namespace

// cpp-httplib's routing and request parsing, run on connections the gate hands over.
class RelayServer::Router : public httplib::Server {
  public:
    // True when the connection may carry another request.
    bool serveOne(httplib::Stream& stream, bool last) {
        bool closed = false;
        tStatus = 0;
        const bool written = process_request(stream, last, closed, nullptr);
        // A refused request may have left unread bytes: the connection ends with it.
        return written && !last && !closed && tStatus != 0 && tStatus != 400 && tStatus != 413 &&
               tStatus != 414 && tStatus != 431;
    }

    // The status of the request this thread answered last, noted by the logger.
    static thread_local int tStatus;
};

thread_local int RelayServer::Router::tStatus = 0;

RelayServer::RelayServer(const RelayOptions& options, PendingStore& store,
                         const TokenExchange& exchange, RateLimiter& limiter, RelayLog& log,
                         Clock clock)
    : _options(options),
      _store(store),
      _exchange(exchange),
      _limiter(limiter),
      _log(log),
      _clock(std::move(clock)),
      _router(std::make_unique<Router>()) {
    if (!options.certificateFile.empty()) {
        _tls = std::make_unique<TlsContext>(options.certificateFile, options.keyFile);
    }
    _router->set_payload_max_length(kMaxBodyBytes);

    _router->set_pre_routing_handler(
        [](const httplib::Request& request, httplib::Response& response) {
            std::size_t bytes = 0;
            for (const auto& [name, value] : request.headers) {
                bytes += name.size() + value.size() + 4;
            }
            if (request.headers.size() > kMaxHeaderCount || bytes > kMaxHeaderBytes) {
                Answer(response, 431, "Request headers too large");
                return httplib::Server::HandlerResponse::Handled;
            }
            // A HEAD would run the GET route (taking the token, or spending a code) and
            // answer without the body; a range would hand out a part and spend the rest.
            if (request.method == "HEAD") {
                response.set_header("Allow", "GET");
                Answer(response, 405, "Only GET is served");
                return httplib::Server::HandlerResponse::Handled;
            }
            if (request.has_header("Range")) {
                Answer(response, 400, "Range requests are not served");
                return httplib::Server::HandlerResponse::Handled;
            }
            for (auto it = request.params.begin(); it != request.params.end();
                 it = request.params.upper_bound(it->first)) {
                if (request.params.count(it->first) > 1) {
                    Answer(response, 400, "Repeated parameters are refused");
                    return httplib::Server::HandlerResponse::Handled;
                }
            }
            return httplib::Server::HandlerResponse::Unhandled;
        });
    _router->Get(kRedirectPath,
                 [this](const httplib::Request& request, httplib::Response& response) {
                     onRedirect(request, response);
                 });
    _router->Get(kLookupPath, [this](const httplib::Request& request, httplib::Response& response) {
        onLookup(request, response);
    });
    _router->set_error_handler([](const httplib::Request&, httplib::Response& response) {
        if (response.body.empty()) {
            response.set_content(response.status == 404   ? "Not found"
                                 : response.status == 413 ? "Request too large"
                                 : response.status == 414 ? "Request line too long"
                                                          : "Bad request",
                                 kPlainText);
        }
    });
    _router->set_exception_handler([this](const httplib::Request&, httplib::Response& response,
                                          const std::exception_ptr& error) {
        std::string what = "unknown error";
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& e) {
            what = e.what();
        } catch (...) {
        }
        _log.line("request failed: " + EscapeForLog(what));
        Answer(response, 503, "The relay cannot answer now; please try again later");
    });
    // The path only: the query holds codes and ids.
    _router->set_logger([this](const httplib::Request& request, const httplib::Response& response) {
        Router::tStatus = response.status;
        _log.line(clientAddress(request) + " " + EscapeForLog(request.method) + " " +
                  EscapeForLog(request.path) + " " + std::to_string(response.status));
    });
}

RelayServer::~RelayServer() = default;

int RelayServer::bind() {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const std::string port = std::to_string(_options.port);
    const std::string where = _options.listen + ":" + port;
    if (::getaddrinfo(_options.listen.c_str(), port.c_str(), &hints, &found) != 0 ||
        found == nullptr) {
        throw std::runtime_error("cannot listen on " + where + ": unknown address");
    }
    const std::unique_ptr<addrinfo, void (*)(addrinfo*)> addresses(found, ::freeaddrinfo);
    UniqueFd socket(::socket(found->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    // SO_REUSEADDR lets a restarted relay bind at once; no SO_REUSEPORT, so a second relay
    // on a port in use fails here instead of sharing its requests.
    const int yes = 1;
    if (!socket || ::setsockopt(socket.get(), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes) != 0 ||
        ::bind(socket.get(), found->ai_addr, found->ai_addrlen) != 0 ||
        ::listen(socket.get(), 1024) != 0) {
        throw std::runtime_error("cannot listen on " + where + ": " + std::strerror(errno));
    }
    sockaddr_storage bound{};
    socklen_t length = sizeof bound;
    ::getsockname(socket.get(), reinterpret_cast<sockaddr*>(&bound), &length);
    _port = ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6&>(bound).sin6_port
                                              : reinterpret_cast<sockaddr_in&>(bound).sin_port);
    _listener = std::move(socket);

    _requests =
        std::make_unique<WorkerPool>(static_cast<std::size_t>(_options.threads), kQueuedRequests);
    // A burst of real authorisations waits its turn; a flood beyond that is turned away.
    _exchanges = std::make_unique<WorkerPool>(
        static_cast<std::size_t>(_options.maxExchanges),
        kQueuedExchangesPerThread * static_cast<std::size_t>(_options.maxExchanges));
    GateLimits limits;
    limits.perAddress = static_cast<std::size_t>(_options.maxConnectionsPerAddress);
    limits.maxBodyBytes = kMaxBodyBytes;
    _gate = std::make_unique<RequestGate>(
        _listener.get(), _tls ? _tls->get() : nullptr, limits,
        [this](std::unique_ptr<Connection> connection) { dispatch(std::move(connection)); });
    return _port;
}

void RelayServer::dispatch(std::unique_ptr<Connection> connection) {
    connection->deadline = std::chrono::steady_clock::now() + kServeTime;
    // std::function needs a copyable job: the connection travels in a shared pointer.
    std::shared_ptr<Connection> shared(std::move(connection));
    if (RequestPath(shared->head) == kRedirectPath &&
        _exchanges->tryPost([this, shared] { answer(*shared); })) {
        return;
    }
    if (RequestPath(shared->head) == kRedirectPath) {
        _requests->tryPost([shared] { WriteBusy(*shared); });
        return;
    }
    _requests->tryPost([this, shared] { answer(*shared); });
}

void RelayServer::answer(Connection& connection) {
    ConnectionStream stream(connection);
    const bool exchanging = RequestPath(connection.head) == kRedirectPath;
    for (;;) {
        const bool last = ++connection.served >= kRequestsPerConnection || _stopping;
        if (!_router->serveOne(stream, last) || _stopping) {
            stream.finish();
            return;
        }
        // A next request that is there at once, for the same pool, is answered here;
        // otherwise the connection goes back to the gate, which waits without a thread.
        if (!stream.awaitNextRequest(kLinger, kMaxHeadBytes, kMaxBodyBytes) ||
            (RequestPath(connection.head) == kRedirectPath) != exchanging) {
            _gate->giveBack(std::make_unique<Connection>(std::move(connection)));
            return;
        }
        connection.deadline = std::chrono::steady_clock::now() + kServeTime;
    }
}

void RelayServer::serve() {
    _gate->run();
    // The requests taken are answered before serve() returns.
    _exchanges.reset();
    _requests.reset();
}

void RelayServer::waitUntilServing() const {
    // A stop request that came before the loop began would be lost.
    while (!_gate->running()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void RelayServer::stop() {
    _stopping = true;
    _gate->stop();
}

std::string RelayServer::baseUrl() const {
    if (!_options.publicUrl.empty()) {
        return Dropbox::WithoutTrailingSlashes(_options.publicUrl);
    }
    const std::string scheme = _options.certificateFile.empty() ? "http://" : "https://";
    const std::string host = IsLoopbackAddress(_options.listen) ? "localhost" : _options.listen;
    return scheme + host + ":" + std::to_string(_port);
}

std::string RelayServer::clientAddress(const httplib::Request& request) const {
    if (_options.trustForwardedFor && IsLoopbackAddress(request.remote_addr) &&
        request.has_header("X-Forwarded-For")) {
        // The proxy appends the address it saw last; earlier entries are the client's word.
        const std::string forwarded = request.get_header_value("X-Forwarded-For");
        const auto comma = forwarded.rfind(',');
        std::string last =
            Trim(comma == std::string::npos ? forwarded : forwarded.substr(comma + 1));
        if (IsNumericAddress(last)) {
            return last;
        }
    }
    return request.remote_addr;
}

void RelayServer::page(httplib::Response& response, int status, const std::string& title,
                       const std::string& text) {
    response.status = status;
    response.set_header("Cache-Control", "no-store");
    response.set_content(ResultPage(title, text), kHtml);
}

bool RelayServer::keepNote(const std::string& id, EntryKind kind, const std::string& value,
                           httplib::Response& response) {
    const Millis now = _clock();
    PendingEntry entry;
    entry.kind = kind;
    entry.value = value;
    // A note needs no grace: it is small news, and the program asks for it within minutes.
    entry.expiresAt = now + static_cast<Millis>(_options.tokenLifetimeSeconds) * 1000;
    entry.keepUntil = entry.expiresAt;
    if (_store.put(id, entry, now) == PutOutcome::Full) {
        _log.line("the store has no room for more declined or failed authorisations");
        page(response, 503, "Please try again later",
             "The relay is busy right now. Return to Velmora and authorize again in a few "
             "minutes.");
        return false;
    }
    return true;
}

void RelayServer::onRedirect(const httplib::Request& request, httplib::Response& response) {
    if (!_limiter.allow("redirect " + clientAddress(request))) {
        response.set_header("Retry-After", "1");
        page(response, 429, "Please try again later",
             "Too many requests from your address. Reload this page in a moment.");
        return;
    }
    const std::string id = request.get_param_value("state");
    if (id.empty() || id.size() > kMaxIdLength) {
        page(response, 400, "Authorization incomplete",
             "This address lacks a valid authorization id. Start again from Velmora.");
        return;
    }
    if (request.has_param("error")) {
        std::string description = request.get_param_value("error_description");
        if (description.empty()) {
            description = request.get_param_value("error");
        }
        description.resize(std::min(description.size(), kMaxDescriptionLength));
        // A declined entry never replaces a token that is already waiting.
        if (keepNote(id, EntryKind::Declined, description, response)) {
            page(response, 200, "Authorization declined",
                 "Velmora did not get access to your Dropbox (" + description +
                     "). You can close this page and return to Velmora.");
        }
        return;
    }
    const std::string code = request.get_param_value("code");
    if (code.empty() || code.size() > kMaxIdLength) {
        page(response, 400, "Authorization incomplete",
             "Dropbox did not send an authorization code. Start again from Velmora.");
        return;
    }
    onCode(id, code, response);
}

void RelayServer::onCode(const std::string& id, const std::string& code,
                         httplib::Response& response) {
    // Room is asked for before the code is spent: a code turned away is still good.
    switch (_store.roomForToken(id, _clock())) {
        case Room::TokenWaiting:
            page(response, 200, "Velmora is authorized",
                 "Your access token was received already. You can close this page, return to "
                 "Velmora and press OK to fetch it.");
            return;
        case Room::Full:
            _log.line("the store is full: an authorisation was turned away");
            page(response, 503, "Please try again later",
                 "The relay is busy right now and cannot keep an access token. Your "
                 "authorization code has not been used: reload this page in a few minutes.");
            return;
        case Room::Free:
            break;
    }
    const std::string redirectUri = baseUrl() + kRedirectPath;
    ExchangeResult result = _exchange.exchange(code, redirectUri);
    if (!result.ok) {
        _log.line("token exchange failed: " + EscapeForLog(result.error));
        if (keepNote(id, EntryKind::Failed, result.error, response)) {
            page(response, 502, "Authorization failed",
                 result.error + ". Return to Velmora and authorize again.");
        }
        return;
    }
    const Millis now = _clock();
    PendingEntry entry;
    entry.kind = EntryKind::Token;
    entry.value = std::move(result.token);
    WipeString(result.token);
    entry.expiresAt = now + static_cast<Millis>(_options.tokenLifetimeSeconds) * 1000;
    entry.keepUntil = entry.expiresAt + static_cast<Millis>(_options.expiredGraceSeconds) * 1000;
    std::string failure;
    try {
        _store.put(id, entry, now);
    } catch (const std::exception& e) {
        failure = e.what();
    }
    WipeString(entry.value);
    if (!failure.empty()) {
        _log.line("an access token was dropped: the store failed (" + EscapeForLog(failure) + ")");
        page(response, 503, "Authorization not kept",
             "Dropbox issued an access token, but the relay could not keep your access token. "
             "Return to Velmora and authorize again.");
        return;
    }
    page(response, 200, "Velmora is authorized",
         "You can close this page, return to Velmora and press OK to fetch your access token.");
}

void RelayServer::onLookup(const httplib::Request& request, httplib::Response& response) {
    response.set_header("Cache-Control", "no-store");
    if (!_limiter.allow(clientAddress(request))) {
        response.set_header("Retry-After", "1");
        Answer(response, 429, "Too many lookups from your address; please wait a moment");
        return;
    }
    const std::string id = request.get_param_value("id");
    if (id.empty() || id.size() > kMaxIdLength) {
        Answer(response, 400, "The lookup lacks a valid authorization id");
        return;
    }
    const Millis now = _clock();
    const std::optional<PendingEntry> entry = _store.take(id, now);
    if (!entry) {
        Answer(response, 404, "No access token is waiting for this authorization");
        return;
    }
    if (entry->expiresAt < now) {
        Answer(response, 410, "The authorization has expired; please authorize again");
        return;
    }
    switch (entry->kind) {
        case EntryKind::Token:
            Answer(response, 200, entry->value);
            return;
        case EntryKind::Declined:
            Answer(response, 403, "The authorization was declined");
            return;
        case EntryKind::Failed:
            Answer(response, 502, entry->value);
            return;
    }
    Answer(response, 500, "Internal server error");
}

}  // namespace Relay
