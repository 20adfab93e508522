#include "sim/Simulator.h"

#include <httplib.h>

#include <chrono>
#include <stdexcept>
#include <thread>

#include "sim/TlsServer.h"

namespace Sim {

namespace {

// Each open connection holds a worker, idle or not; threads are cheap next to a real client
// kept waiting.
constexpr std::size_t kWorkers = 128;

}  // namespace

Simulator::Simulator(const SimOptions& options)
    : _options(options),
      _store(options.root + "/cloud", options.appFolder),
      _tokens(options.codeLifetimeSeconds) {
    for (const std::string& token : options.tokens) {
        _tokens.add(token, options.tokenLifetimeSeconds);
    }
    _server = std::make_unique<TlsServer>(options.certificateFile.c_str(), options.keyFile.c_str());
    if (!_server->is_valid()) {
        throw std::runtime_error("cannot use the certificate '" + options.certificateFile +
                                 "' and key '" + options.keyFile + "'");
    }
    // Answers go out in several small writes; without this each waits for a delayed ACK.
    _server->set_tcp_nodelay(true);
    // Each open connection holds a worker while it idles: enough workers, and short idle and
    // read limits, so that a handful of silent connections cannot starve real clients.
    _server->new_task_queue = [] { return new httplib::ThreadPool(kWorkers); };
    // An idle connection stays open a little longer than the 5 s between a client's checks,
    // so a polling client keeps its one connection (as the real service lets it),
    _server->set_keep_alive_timeout(10);
    // and for more requests than a whole test run makes (the library's default closes it
    // after 5).
    _server->set_keep_alive_max_count(1000);
    _server->set_read_timeout(5);
    if (!options.clientDirectory.empty()) {
        _client = std::make_unique<SyncClient>(_store, options.clientDirectory, options);
    }
    addApiRoutes();
    addOAuthRoutes();
    addControlRoutes();

    _server->set_pre_routing_handler(
        [this](const httplib::Request& request, httplib::Response& response) {
            if (request.method == "POST" && !request.has_header("Content-Length") &&
                !request.has_header("Transfer-Encoding")) {
                // A request without either header has no body; say so, or the server waits
                // for one until the connection ends and then refuses the call.
                const_cast<httplib::Request&>(request).set_header("Content-Length", "0");
            }
            // A request with a body meets its fault in the route's handler, once the body has
            // been read: answered earlier, the unread body would be taken for the next
            // request on the keep-alive connection.
            const std::string length = request.get_header_value("Content-Length");
            if ((!length.empty() && length != "0") || request.has_header("Transfer-Encoding")) {
                return httplib::Server::HandlerResponse::Unhandled;
            }
            return applyFault(request, response) ? httplib::Server::HandlerResponse::Handled
                                                 : httplib::Server::HandlerResponse::Unhandled;
        });
    _server->set_logger([this](const httplib::Request& request, const httplib::Response& response) {
        logRequest(request, response);
    });
    _notify = std::make_unique<NotifyServer>(
        _options, _store,
        [this](const httplib::Request& request, httplib::Response& response) {
            return applyFault(request, response);
        },
        [this](const httplib::Request& request, const httplib::Response& response) {
            logRequest(request, response);
        });
}

Simulator::~Simulator() = default;

void Simulator::logRequest(const httplib::Request& request, const httplib::Response& response) {
    if (request.path.rfind("/control/", 0) == 0) {
        return;
    }
    Json entry;
    entry["method"] = request.method;
    entry["path"] = request.path;
    entry["status"] = response.status;
    const std::string authorization = request.get_header_value("Authorization");
    const auto space = authorization.find(' ');
    entry["authorization"] =
        space == std::string::npos
            ? MaskToken(authorization)
            : authorization.substr(0, space + 1) + MaskToken(authorization.substr(space + 1));
    entry["content_type"] = request.get_header_value("Content-Type");
    entry["api_arg"] = request.get_header_value("Dropbox-API-Arg");
    // Only what the log keeps is copied (and the byte after it, which shows whether the
    // cut splits a character).
    entry["body"] = request.path.rfind("/2/", 0) == 0 && request.path != "/2/files/upload"
                        ? request.body.substr(0, RequestLog::kBodyLimit + 1)
                        : std::string();
    // An upload's body is streamed to disk, not kept: its length is the header's.
    entry["body_size"] = request.body.empty()
                             ? request.get_header_value<std::uint64_t>("Content-Length")
                             : request.body.size();
    _log.add(std::move(entry));
}

bool Simulator::applyFault(const httplib::Request& request, httplib::Response& response) {
    const auto fault = _faults.take(request.path);
    if (!fault) {
        return false;
    }
    if (fault->stallMs > 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(fault->stallMs));
    }
    if (fault->drop) {
        // Headers promise a body that never comes: the connection closes mid-answer.
        response.set_content_provider(
            1024, "application/json",
            [](std::size_t, std::size_t, httplib::DataSink&) { return false; });
        return true;
    }
    if (fault->status == 0) {
        return false;
    }
    response.status = fault->status;
    if (fault->retryAfterSeconds >= 0) {
        response.set_header("Retry-After", std::to_string(fault->retryAfterSeconds));
    } else if (fault->status == 429) {
        response.set_header("Retry-After", "1");
    }
    response.set_content(fault->body, fault->contentType);
    return true;
}

int Simulator::bind() {
    _port = _options.port == 0
                ? _server->bind_to_any_port(_options.host)
                : (_server->bind_to_port(_options.host, _options.port) ? _options.port : -1);
    if (_port <= 0) {
        throw std::runtime_error("cannot listen on " + _options.host + ":" +
                                 std::to_string(_options.port));
    }
    _notify->bind();
    return _port;
}

void Simulator::serve() {
    if (_client) {
        _client->start();
    }
    _notify->start();
    _server->listen_after_bind();
}

void Simulator::waitUntilServing() const {
    // stop() only reaches a server whose loop has begun: a stop request that came earlier
    // would be lost and the process would never end.
    while (!_server->is_running()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void Simulator::stop() {
    _notify->stop();
    _server->stop();
    if (_client) {
        _client->stop();
    }
}

std::string Simulator::baseUrl() const {
    return ListenerUrl(_options.host, _port);
}

}  // namespace Sim
