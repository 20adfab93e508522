// The control interface that tests use, for loopback clients only.
#include <httplib.h>

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <set>

#include "sim/HttpReplies.h"
#include "sim/Simulator.h"

namespace Sim {

namespace {

// Bounds of the control calls' numbers: beyond them a value is a mistake, not a test.
// A whole number from minimum to maximum, or nullopt.
std::optional<int> WholeNumber(const Json& value, std::int64_t minimum, std::int64_t maximum) {
    if (!value.is_number_integer() || value.get<std::int64_t>() < minimum ||
        value.get<std::int64_t>() > maximum) {
        return std::nullopt;
    }
    return static_cast<int>(value.get<std::int64_t>());
}

Json Refused(httplib::Response& response, const std::string& error) {
    response.status = 400;
    return Json{{"ok", false}, {"error", error}};
}
constexpr std::int64_t kMaxLifetimeSeconds = 10LL * 365 * 24 * 3600;

bool IsLoopback(const std::string& address) {
    return address == "127.0.0.1" || address == "::1" || address == "::ffff:127.0.0.1";
}

}  // namespace

void Simulator::addControlRoutes() {
    // Reads the JSON body of a control call; answers 403 for clients off the loopback and
    // 400 for bad JSON.
    auto control = [this](const std::string& path,
                          std::function<Json(const Json&, httplib::Response&)> action) {
        auto handler = [action = std::move(action)](const httplib::Request& request,
                                                    httplib::Response& response) {
            if (!IsLoopback(request.remote_addr)) {
                response.status = 403;
                response.set_content("control calls are for loopback clients only\n", kPlainText);
                return;
            }
            const Json body =
                request.body.empty() ? Json::object() : Json::parse(request.body, nullptr, false);
            if (body.is_discarded() || !body.is_object()) {
                response.status = 400;
                response.set_content("control call body is not a JSON object\n", kPlainText);
                return;
            }
            try {
                const Json answer = action(body, response);
                response.set_content(DumpDropboxStyle(answer), "application/json");
            } catch (const Json::exception& e) {
                response.status = 400;
                response.set_content(std::string("bad control call: ") + e.what() + "\n",
                                     kPlainText);
            }
        };
        _server->Post("/control/" + path, handler);
        _server->Get("/control/" + path, handler);
    };
    auto needClient = [this](httplib::Response& response) {
        if (!_client) {
            response.status = 409;
            return false;
        }
        return true;
    };
    // A client call: the action runs when the client role is on (409 otherwise).
    auto clientCall = [=, this](const std::string& path, const std::function<void()>& action) {
        control(path, [=](const Json&, httplib::Response& response) {
            const bool on = needClient(response);
            if (on) {
                action();
            }
            return Json{{"ok", on}};
        });
    };
    clientCall("client/pause", [this] { _client->setPaused(true); });
    clientCall("client/resume", [this] { _client->setPaused(false); });
    clientCall("client/sync", [this] { _client->syncOnce(); });
    control("client/settings", [=, this](const Json& body, httplib::Response& response) {
        if (!needClient(response)) {
            return Json{{"ok", false}};
        }
        // Every value is checked before any is applied.
        std::optional<int> delay;
        std::optional<int> jitter;
        if (body.contains("delay_ms") &&
            !(delay = WholeNumber(body["delay_ms"], 1, kMaxClientDelayMs))) {
            return Refused(response, "delay_ms must be a whole number from 1 to " +
                                         std::to_string(kMaxClientDelayMs));
        }
        if (body.contains("jitter_ms") &&
            !(jitter = WholeNumber(body["jitter_ms"], 0, kMaxClientDelayMs))) {
            return Refused(response, "jitter_ms must be a whole number from 0 to " +
                                         std::to_string(kMaxClientDelayMs));
        }
        static const std::map<std::string, SyncDirection> kDirections = {
            {"both", SyncDirection::Both},
            {"up", SyncDirection::UpOnly},
            {"down", SyncDirection::DownOnly}};
        const auto direction = body.contains("direction") && body["direction"].is_string()
                                   ? kDirections.find(body["direction"].get<std::string>())
                                   : kDirections.end();
        if (body.contains("direction") && direction == kDirections.end()) {
            return Refused(response, "direction must be both, up or down");
        }
        if (delay) {
            _client->setDelay(*delay);
        }
        if (jitter) {
            _client->setJitter(*jitter);
        }
        if (direction != kDirections.end()) {
            _client->setDirection(direction->second);
        }
        if (body.contains("propagate_deletions")) {
            _client->setPropagateDeletions(body["propagate_deletions"].get<bool>());
        }
        return Json{{"ok", true}};
    });
    control("token/expire", [=, this](const Json& body, httplib::Response& response) {
        if (!_tokens.expire(body.at("token").get<std::string>())) {
            response.status = 404;
            return Json{{"ok", false}};
        }
        return Json{{"ok", true}};
    });
    control("token/add", [=, this](const Json& body, httplib::Response& response) {
        const Json lifetime = body.value("lifetime", Json(_options.tokenLifetimeSeconds));
        if (!lifetime.is_number_integer() || lifetime.get<std::int64_t>() < 1 ||
            lifetime.get<std::int64_t>() > kMaxLifetimeSeconds) {
            response.status = 400;
            return Json{{"ok", false},
                        {"error", "lifetime must be a whole number of seconds from 1 to " +
                                      std::to_string(kMaxLifetimeSeconds)}};
        }
        _tokens.add(body.at("token").get<std::string>(), lifetime.get<int>());
        return Json{{"ok", true}};
    });
    control("refresh/add", [=, this](const Json& body, httplib::Response&) {
        _tokens.addRefreshToken(body.at("token").get<std::string>(), body.value("pkce", true));
        return Json{{"ok", true}};
    });
    control("refresh/revoke", [=, this](const Json& body, httplib::Response& response) {
        const int revoked = _tokens.revokeRefreshTokens(body.value("token", std::string()));
        response.status = revoked > 0 ? 200 : 404;
        return Json{{"ok", revoked > 0}, {"revoked", revoked}};
    });
    control("fault", [=, this](const Json& body, httplib::Response& response) {
        static const std::set<std::string> kRoutes = {"/2/files/upload",
                                                      "/2/files/delete_v2",
                                                      "/2/files/get_metadata",
                                                      "/2/files/list_folder",
                                                      "/2/files/list_folder/continue",
                                                      "/2/files/list_folder/get_latest_cursor",
                                                      "/2/files/list_folder/longpoll",
                                                      "/oauth2/authorize",
                                                      "/oauth2/token"};
        const std::string route = body.at("route").get<std::string>();
        if (kRoutes.count(route) == 0) {
            // A typo would otherwise arm a fault that never fires.
            response.status = 400;
            return Json{{"ok", false}, {"error", "unknown route '" + route + "'"}};
        }
        Fault fault;
        fault.count = body.value("count", 1);
        fault.status = body.value("status", 0);
        fault.body = body.value("body", std::string());
        fault.contentType = body.value("content_type", std::string("application/json"));
        fault.stallMs = body.value("stall_ms", 0);
        fault.drop = body.value("drop", false);
        fault.retryAfterSeconds = body.value("retry_after", -1);
        _faults.arm(route, fault);
        return Json{{"ok", true}};
    });
    control("notify/settings", [this](const Json& body, httplib::Response& response) {
        const std::optional<int> backoff =
            WholeNumber(body.value("backoff", Json(0)), 0, kMaxBackoffSeconds);
        if (!backoff) {
            return Refused(response, "backoff must be a whole number of seconds from 0 to " +
                                         std::to_string(kMaxBackoffSeconds));
        }
        _notify->setBackoff(*backoff);
        return Json{{"ok", true}};
    });
    control("journal/trim", [this](const Json&, httplib::Response&) {
        _store.journal().trim();
        return Json{{"ok", true}};
    });
    // TLS connections accepted since the start (full and resumed handshakes alike), so a
    // test can see whether its client reuses connections.
    control("connections", [this](const Json&, httplib::Response&) {
        return Json{{"tls_accepted", SSL_CTX_sess_accept_good(_server->ssl_context())}};
    });
    control("requests", [this](const Json&, httplib::Response&) { return _log.entries(); });
    control("requests/clear", [=, this](const Json&, httplib::Response&) {
        _log.clear();
        return Json{{"ok", true}};
    });
}

}  // namespace Sim
