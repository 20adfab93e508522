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
    // Floats, strings and booleans are refused along with out-of-range integers, so the cast to
    // int below stays within the bounds the caller passes.
    if (!value.is_number_integer() || value.get<std::int64_t>() < minimum ||
        value.get<std::int64_t>() > maximum) {
        return std::nullopt;
    }
    return static_cast<int>(value.get<std::int64_t>());
}

// Sets 400 but still returns a JSON body, which ServeControlCall sends as the answer.
Json Refused(httplib::Response& response, const std::string& error) {
    response.status = 400;
    return Json{{"ok", false}, {"error", error}};
}
// Ten years, 315,360,000 seconds, which fits in int, so AddToken's get<int>() cannot overflow once
// this bound holds.
constexpr std::int64_t kMaxLifetimeSeconds = 10LL * 365 * 24 * 3600;

// The IPv4 loopback, the IPv6 loopback and the IPv4-mapped form a dual-stack socket reports. No
// other 127.x address passes.
bool IsLoopback(const std::string& address) {
    return address == "127.0.0.1" || address == "::1" || address == "::ffff:127.0.0.1";
}

// What a control call does with its JSON body; its answer is sent as JSON.
using ControlAction = std::function<Json(const Json& body, httplib::Response& response)>;

// Runs a control call: 403 for clients off the loopback, 400 for a body that is not a JSON
// object or that the action cannot read.
void ServeControlCall(const ControlAction& action, const httplib::Request& request,
                      httplib::Response& response) {
    // Checked before the body is even parsed, so a remote client learns nothing about the body
    // rules.
    if (!IsLoopback(request.remote_addr)) {
        response.status = 403;
        response.set_content("control calls are for loopback clients only\n", kPlainText);
        return;
    }
    // An empty body counts as {}, so calls without arguments work over GET. Parsing without
    // exceptions marks bad JSON as discarded instead of throwing.
    const Json body =
        request.body.empty() ? Json::object() : Json::parse(request.body, nullptr, false);
    if (body.is_discarded() || !body.is_object()) {
        response.status = 400;
        response.set_content("control call body is not a JSON object\n", kPlainText);
        return;
    }
    // Actions read fields with at() and get<T>(), which throw Json::exception on a missing key or
    // a wrong type; that becomes a 400 with the library's message. A status the action set itself
    // stays, and its JSON is sent.
    try {
        const Json answer = action(body, response);
        response.set_content(DumpDropboxStyle(answer), "application/json");
    } catch (const Json::exception& e) {
        response.status = 400;
        response.set_content(std::string("bad control call: ") + e.what() + "\n", kPlainText);
    }
}

// A call on the desktop client: 409 when the client role is off.
Json ClientCall(SyncClient* client, httplib::Response& response,
                const std::function<void(SyncClient&)>& action) {
    // 409 means the simulator runs without its desktop client, so there is nothing to act on.
    if (client == nullptr) {
        response.status = 409;
        return Json{{"ok", false}};
    }
    action(*client);
    return Json{{"ok", true}};
}

// client/settings: delay, jitter, direction and deletions. Every value is checked before
// any is applied.
Json ClientSettings(SyncClient* client, const Json& body, httplib::Response& response) {
    if (client == nullptr) {
        response.status = 409;
        return Json{{"ok", false}};
    }
    // Empty when the key is absent, so only the settings given are changed.
    std::optional<int> delay;
    std::optional<int> jitter;
    // The assignment sits inside the test: a present key is parsed, and an out-of-range value
    // refuses the call before any setter runs.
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
    // A non-string or unknown direction both give end(), which the next test turns into a refusal
    // because the key is present.
    const auto direction = body.contains("direction") && body["direction"].is_string()
                               ? kDirections.find(body["direction"].get<std::string>())
                               : kDirections.end();
    if (body.contains("direction") && direction == kDirections.end()) {
        return Refused(response, "direction must be both, up or down");
    }
    if (delay) {
        client->setDelay(*delay);
    }
    if (jitter) {
        client->setJitter(*jitter);
    }
    if (direction != kDirections.end()) {
        client->setDirection(direction->second);
    }
    if (body.contains("propagate_deletions")) {
        client->setPropagateDeletions(body["propagate_deletions"].get<bool>());
    }
    return Json{{"ok", true}};
}

Json ExpireToken(TokenStore& tokens, const Json& body, httplib::Response& response) {
    // A token the store does not know gives 404; a missing "token" key throws and becomes 400.
    if (!tokens.expire(body.at("token").get<std::string>())) {
        response.status = 404;
        return Json{{"ok", false}};
    }
    return Json{{"ok", true}};
}

Json AddToken(TokenStore& tokens, int defaultLifetime, const Json& body,
              httplib::Response& response) {
    // Without "lifetime" the simulator's configured default applies, and it goes through the same
    // bounds check.
    const Json lifetime = body.value("lifetime", Json(defaultLifetime));
    if (!lifetime.is_number_integer() || lifetime.get<std::int64_t>() < 1 ||
        lifetime.get<std::int64_t>() > kMaxLifetimeSeconds) {
        response.status = 400;
        return Json{{"ok", false},
                    {"error", "lifetime must be a whole number of seconds from 1 to " +
                                  std::to_string(kMaxLifetimeSeconds)}};
    }
    tokens.add(body.at("token").get<std::string>(), lifetime.get<int>());
    return Json{{"ok", true}};
}

Json RevokeRefreshTokens(TokenStore& tokens, const Json& body, httplib::Response& response) {
    // The status follows the count: 404 when nothing was revoked, otherwise 200 with the number.
    const int revoked = tokens.revokeRefreshTokens(body.value("token", std::string()));
    response.status = revoked > 0 ? 200 : 404;
    return Json{{"ok", revoked > 0}, {"revoked", revoked}};
}

// fault: arms a fault for one of the routes that honour them.
Json ArmFault(FaultTable& faults, const Json& body, httplib::Response& response) {
    static const std::set<std::string> kRoutes = {"/2/files/upload",
                                                  "/2/files/delete_v2",
                                                  "/2/files/get_metadata",
                                                  "/2/files/list_folder",
                                                  "/2/files/list_folder/continue",
                                                  "/2/files/list_folder/get_latest_cursor",
                                                  "/2/files/list_folder/longpoll",
                                                  "/oauth2/authorize",
                                                  "/oauth2/token"};
    // The route must match one of these paths exactly; at() throws when "route" is missing.
    const std::string route = body.at("route").get<std::string>();
    if (kRoutes.count(route) == 0) {
        // A typo would otherwise arm a fault that never fires.
        response.status = 400;
        return Json{{"ok", false}, {"error", "unknown route '" + route + "'"}};
    }
    Fault fault;
    // A count of 0 or less makes FaultTable::arm remove the route's fault, so posting count 0
    // disarms it.
    fault.count = body.value("count", 1);
    fault.status = body.value("status", 0);
    fault.body = body.value("body", std::string());
    fault.contentType = body.value("content_type", std::string("application/json"));
    fault.stallMs = body.value("stall_ms", 0);
    fault.drop = body.value("drop", false);
    fault.retryAfterSeconds = body.value("retry_after", -1);
    faults.arm(route, fault);
    return Json{{"ok", true}};
}

Json NotifySettings(NotifyServer& notify, const Json& body, httplib::Response& response) {
    // A missing "backoff" means 0.
    const std::optional<int> backoff =
        WholeNumber(body.value("backoff", Json(0)), 0, kMaxBackoffSeconds);
    if (!backoff) {
        return Refused(response, "backoff must be a whole number of seconds from 0 to " +
                                     std::to_string(kMaxBackoffSeconds));
    }
    notify.setBackoff(*backoff);
    return Json{{"ok", true}};
}

Json Ok() {
    return Json{{"ok", true}};
}

}  // namespace

// Registers each control call under /control/ for both POST and GET, so a test can use either
// method.
void Simulator::addControlRoutes() {
    // Each action is wrapped so that every control route goes through the loopback check and the
    // body check in ServeControlCall.
    auto control = [this](const std::string& path, ControlAction action) {
        auto handler = [action = std::move(action)](const httplib::Request& request,
                                                    httplib::Response& response) {
            ServeControlCall(action, request, response);
        };
        _server->Post("/control/" + path, handler);
        _server->Get("/control/" + path, handler);
    };
    using Response = httplib::Response;
    control("client/pause", [this](const Json&, Response& r) {
        return ClientCall(_client.get(), r, [](SyncClient& c) { c.setPaused(true); });
    });
    control("client/resume", [this](const Json&, Response& r) {
        return ClientCall(_client.get(), r, [](SyncClient& c) { c.setPaused(false); });
    });
    control("client/sync", [this](const Json&, Response& r) {
        // Runs one sync pass on the request's own thread; the answer is sent only after syncOnce
        // returns.
        return ClientCall(_client.get(), r, [](SyncClient& c) { c.syncOnce(); });
    });
    control("client/settings", [this](const Json& body, Response& r) {
        return ClientSettings(_client.get(), body, r);
    });
    control("token/expire",
            [this](const Json& body, Response& r) { return ExpireToken(_tokens, body, r); });
    control("token/add", [this](const Json& body, Response& r) {
        return AddToken(_tokens, _options.tokenLifetimeSeconds, body, r);
    });
    // pkce defaults to true when the body leaves it out; a missing "token" throws and becomes 400.
    control("refresh/add", [this](const Json& body, Response&) {
        _tokens.addRefreshToken(body.at("token").get<std::string>(), body.value("pkce", true));
        return Ok();
    });
    control("refresh/revoke", [this](const Json& body, Response& r) {
        return RevokeRefreshTokens(_tokens, body, r);
    });
    control("fault", [this](const Json& body, Response& r) { return ArmFault(_faults, body, r); });
    // A fault leaves this list once its last request has met it (and a stall has begun).
    control("faults", [this](const Json&, Response&) { return Json(_faults.armed()); });
    control("notify/settings",
            [this](const Json& body, Response& r) { return NotifySettings(*_notify, body, r); });
    control("journal/trim", [this](const Json&, Response&) {
        // Trims the store's change journal.
        _store.journal().trim();
        return Ok();
    });
    // TLS connections accepted since the start (full and resumed handshakes alike), so a
    // test can see whether its client reuses connections.
    control("connections", [this](const Json&, Response&) {
        return Json{{"tls_accepted", SSL_CTX_sess_accept_good(_server->ssl_context())}};
    });
    // The answer is a copy of the log taken under its lock, newest request last.
    control("requests", [this](const Json&, Response&) { return _log.entries(); });
    control("requests/clear", [this](const Json&, Response&) {
        _log.clear();
        return Ok();
    });
}

}  // namespace Sim
