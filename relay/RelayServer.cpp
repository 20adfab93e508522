#include "relay/RelayServer.h"

#include <httplib.h>

#include <chrono>
#include <stdexcept>
#include <thread>

#include "relay/RelayPages.h"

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
// Dropbox's error descriptions are a sentence; anything longer is cut before it is kept.
constexpr std::size_t kMaxDescriptionLength = 200;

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

}  // namespace

RelayServer::RelayServer(const RelayOptions& options, PendingStore& store,
                         const TokenExchange& exchange, RateLimiter& limiter, RelayLog& log)
    : _options(options), _store(store), _exchange(exchange), _limiter(limiter), _log(log) {
    if (options.certificateFile.empty()) {
        _server = std::make_unique<httplib::Server>();
    } else {
        auto server = std::make_unique<httplib::SSLServer>(options.certificateFile.c_str(),
                                                           options.keyFile.c_str());
        if (!server->is_valid()) {
            throw std::runtime_error("cannot use the certificate '" + options.certificateFile +
                                     "' and key '" + options.keyFile + "'");
        }
        _server = std::move(server);
    }
    const auto threads = static_cast<std::size_t>(options.threads);
    _server->new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
    _server->set_tcp_nodelay(true);
    _server->set_payload_max_length(1024);
    _server->set_keep_alive_max_count(1000);
    _server->set_keep_alive_timeout(5);
    _server->set_read_timeout(10, 0);
    _server->set_write_timeout(10, 0);

    _server->set_pre_routing_handler(
        [](const httplib::Request& request, httplib::Response& response) {
            std::size_t bytes = 0;
            for (const auto& [name, value] : request.headers) {
                bytes += name.size() + value.size() + 4;
            }
            if (request.headers.size() > kMaxHeaderCount || bytes > kMaxHeaderBytes) {
                Answer(response, 431, "Request headers too large");
                return httplib::Server::HandlerResponse::Handled;
            }
            return httplib::Server::HandlerResponse::Unhandled;
        });
    _server->Get(kRedirectPath,
                 [this](const httplib::Request& request, httplib::Response& response) {
                     onRedirect(request, response);
                 });
    _server->Get(kLookupPath, [this](const httplib::Request& request, httplib::Response& response) {
        onLookup(request, response);
    });
    _server->set_error_handler([](const httplib::Request&, httplib::Response& response) {
        // A request refused for its size or form may have left unread bytes on the
        // connection; the client must not send its next request after them.
        if (response.status == 400 || response.status == 413 || response.status == 414 ||
            response.status == 431) {
            response.set_header("Connection", "close");
        }
        if (response.body.empty()) {
            response.set_content(response.status == 404   ? "Not found"
                                 : response.status == 413 ? "Request too large"
                                 : response.status == 414 ? "Request line too long"
                                                          : "Bad request",
                                 kPlainText);
        }
    });
    _server->set_exception_handler([this](const httplib::Request&, httplib::Response& response,
                                          const std::exception_ptr& error) {
        std::string what = "unknown error";
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& e) {
            what = e.what();
        } catch (...) {
        }
        _log.line("request failed: " + what);
        Answer(response, 503, "The relay cannot answer now; please try again later");
    });
    // The path only: the query holds codes and ids.
    _server->set_logger([this](const httplib::Request& request, const httplib::Response& response) {
        _log.line(clientAddress(request) + " " + request.method + " " + request.path + " " +
                  std::to_string(response.status));
    });
}

RelayServer::~RelayServer() = default;

int RelayServer::bind() {
    _port = _options.port == 0
                ? _server->bind_to_any_port(_options.listen)
                : (_server->bind_to_port(_options.listen, _options.port) ? _options.port : -1);
    if (_port <= 0) {
        throw std::runtime_error("cannot listen on " + _options.listen + ":" +
                                 std::to_string(_options.port));
    }
    return _port;
}

void RelayServer::serve() {
    _server->listen_after_bind();
}

void RelayServer::waitUntilServing() const {
    // A stop request that came before the loop began would be lost.
    while (!_server->is_running()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void RelayServer::stop() {
    _server->stop();
}

std::string RelayServer::baseUrl() const {
    if (!_options.publicUrl.empty()) {
        std::string url = _options.publicUrl;
        while (!url.empty() && url.back() == '/') {
            url.pop_back();
        }
        return url;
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
        if (!last.empty()) {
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

bool RelayServer::keep(const std::string& id, EntryKind kind, std::string value, bool replace,
                       httplib::Response& response) {
    const Millis now = NowMillis();
    PendingEntry entry;
    entry.kind = kind;
    entry.value = std::move(value);
    entry.expiresAt = now + static_cast<Millis>(_options.tokenLifetimeSeconds) * 1000;
    entry.keepUntil = entry.expiresAt + static_cast<Millis>(_options.expiredGraceSeconds) * 1000;
    if (_store.put(id, entry, replace, now) == PutOutcome::Full) {
        _log.line("the store is full: an authorisation was turned away");
        page(response, 503, "Please try again later",
             "The relay is busy right now and could not keep your access token. Return to "
             "Velmora and authorize again in a few minutes.");
        return false;
    }
    return true;
}

void RelayServer::onRedirect(const httplib::Request& request, httplib::Response& response) {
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
        if (keep(id, EntryKind::Declined, description, false, response)) {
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
    const std::string redirectUri = baseUrl() + kRedirectPath;
    ExchangeResult result = _exchange.exchange(code, redirectUri);
    if (!result.ok) {
        _log.line("token exchange failed: " + result.error);
        // A reloaded page sends a spent code again: its failure must not replace the token
        // that the first visit got.
        if (keep(id, EntryKind::Failed, result.error, false, response)) {
            page(response, 502, "Authorization failed",
                 result.error + ". Return to Velmora and authorize again.");
        }
        return;
    }
    const bool kept = keep(id, EntryKind::Token, std::move(result.token), true, response);
    WipeString(result.token);
    if (kept) {
        page(response, 200, "Velmora is authorized",
             "You can close this page, return to Velmora and press OK to fetch your access "
             "token.");
    }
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
    const Millis now = NowMillis();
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
