#include "sim/SimOptions.h"

#include <charconv>
#include <functional>
#include <limits>
#include <map>

namespace Sim {

namespace {

bool ParseInt(const std::string& text, int minimum, int& value,
              int maximum = std::numeric_limits<int>::max()) {
    int parsed = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), parsed);
    if (error != std::errc() || end != text.data() + text.size() || parsed < minimum ||
        parsed > maximum) {
        return false;
    }
    value = parsed;
    return true;
}

ParseResult Fail(const std::string& message) {
    return {std::nullopt, "dropbox-sim: " + message + "\nTry 'dropbox-sim --help'.\n", 2};
}

}  // namespace

std::string HelpText() {
    return R"(Usage: dropbox-sim --root DIR --cert FILE --key FILE [options]
       dropbox-sim --make-certs DIR

A local stand-in for the Dropbox service (HTTP API v2, OAuth 2 pages) and, with
--client, for the Dropbox desktop client. Serves HTTPS on one loopback port; the
API, content and web URLs are all that port. files/list_folder/longpoll is served
on a second port, the notify URL (no Authorization header; its "timeout" may be
1 to 480 seconds, no jitter is added).

The cloud is the directory ROOT/cloud. The app folder /Apps/Velmora in it is what
an access token of the app sees as its root "/".

Service:
  --root DIR               state directory; the cloud tree is DIR/cloud (created)
  --host ADDRESS           address to listen on (default 127.0.0.1; loopback only)
  --port N                 port (default 0: a free port)
  --notify-port N          port of the notify host (default 0: a free port)
  --longpoll-backoff SECS  add "backoff": SECS to every longpoll answer (default 0:
                           none)
  --cert FILE, --key FILE  TLS certificate (PEM, may hold the chain) and its key
  --ready-file FILE        write the ready line to FILE (replaced atomically)
  --token TOKEN            accept TOKEN as an access token of the app (repeatable)
  --token-lifetime SECS    lifetime of tokens issued or given (default 14400)
  --app-key KEY            the app's client id (default velmora-sim-app)
  --app-secret SECRET      the app's client secret (default velmora-sim-secret)
  --redirect-uri URI       a registered OAuth redirect URI (repeatable)
  --code-lifetime SECS     lifetime of OAuth authorisation codes (default 600)
  --auto-approve           /oauth2/authorize redirects at once instead of asking

Desktop client:
  --client DIR             keep DIR and the cloud in sync both ways; the process
                           then names itself "dropbox"
  --client-delay MS        time from seeing a change (inotify on DIR, the cloud's
                           change journal, or a check of both trees every 500 ms)
                           to applying it (default 1000)
  --client-jitter MS       add up to MS more to each change's delay, uniform random
  --client-log FILE        append a line per applied change to FILE (default:
                           standard error):
                             applied SIDE seen_mono_ms=N seen_wall_ms=N
                             applied_mono_ms=N applied_wall_ms=N path=/PATH
                           SIDE is up (to the cloud) or down (to DIR); times are
                           CLOCK_MONOTONIC and CLOCK_REALTIME in milliseconds; PATH
                           is relative to DIR, and ends the line
  --client-direction D     both, up (local to cloud) or down (cloud to local)
  --no-deletions           never carry deletions across
  --client-paused          start with syncing paused

Other:
  --make-certs DIR         write a throw-away CA (ca.pem) and a certificate for
                           localhost and 127.0.0.1 (server.pem, server.key), exit
  --help                   show this text

When ready, one line goes to standard output (and to --ready-file):
  ready port=PORT api=URL content=URL web=URL notify=URL
SIGINT or SIGTERM stops the service and the client, removes the ready file and
exits with 0.

Control interface for tests (loopback clients only), under /control:
  POST /control/client/pause | /control/client/resume
  POST /control/client/settings  {"delay_ms": N, "jitter_ms": N,
                                  "direction": "both|up|down",
                                  "propagate_deletions": true|false}
  POST /control/client/sync      run one sync pass now, applying every change at once
  POST /control/notify/settings  {"backoff": SECS}  for the longpoll answers from now on
  POST /control/journal/trim     forget the change journal: older cursors get reset
  POST /control/token/expire     {"token": T}
  POST /control/token/add        {"token": T, "lifetime": SECS}
  POST /control/refresh/add      {"token": T, "pkce": true|false}  a refresh token
  POST /control/refresh/revoke   {"token": T}, or {} for all refresh tokens
  POST /control/fault            {"route": "/2/files/upload", "count": N,
                                  "status": S, "body": B, "content_type": C,
                                  "stall_ms": MS, "drop": true|false,
                                  "retry_after": SECS}
                                 (routes: the seven /2/files/ ones, longpoll included,
                                 /oauth2/authorize, /oauth2/token; any other is
                                 refused)
  GET  /control/requests         the request log as JSON (tokens masked; the newest
                                 10000 requests, each body cut to its first 64 KiB)
  POST /control/requests/clear
)";
}

ParseResult ParseOptions(const std::vector<std::string>& arguments) {
    SimOptions options;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& name = arguments[i];
        auto value = [&](std::string& out) {
            if (i + 1 >= arguments.size()) {
                return false;
            }
            out = arguments[++i];
            return true;
        };
        std::string text;
        if (name == "--help" || name == "-h") {
            return {std::nullopt, HelpText(), 0};
        }
        const std::map<std::string, std::function<bool()>> flags = {
            {"--auto-approve", [&] { return options.autoApprove = true; }},
            {"--no-deletions", [&] { return !(options.propagateDeletions = false); }},
            {"--client-paused", [&] { return options.clientPaused = true; }},
        };
        if (const auto flag = flags.find(name); flag != flags.end()) {
            flag->second();
            continue;
        }
        const std::map<std::string, std::function<bool(const std::string&)>> valued = {
            {"--root", [&](const std::string& v) { return !(options.root = v).empty(); }},
            {"--host",
             [&](const std::string& v) {
                 // Loopback only: the control interface and the fake accounts are for tests.
                 options.host = v;
                 return v == "localhost" || v == "::1" ||
                        (v.rfind("127.", 0) == 0 &&
                         v.find_first_not_of("0123456789.") == std::string::npos);
             }},
            {"--port", [&](const std::string& v) { return ParseInt(v, 0, options.port, 65535); }},
            {"--notify-port",
             [&](const std::string& v) { return ParseInt(v, 0, options.notifyPort, 65535); }},
            {"--longpoll-backoff",
             [&](const std::string& v) {
                 return ParseInt(v, 0, options.longpollBackoffSeconds, kMaxBackoffSeconds);
             }},
            {"--cert",
             [&](const std::string& v) { return !(options.certificateFile = v).empty(); }},
            {"--key", [&](const std::string& v) { return !(options.keyFile = v).empty(); }},
            {"--ready-file",
             [&](const std::string& v) { return !(options.readyFile = v).empty(); }},
            {"--token",
             [&](const std::string& v) {
                 options.tokens.push_back(v);
                 return !v.empty();
             }},
            {"--token-lifetime",
             [&](const std::string& v) { return ParseInt(v, 0, options.tokenLifetimeSeconds); }},
            {"--code-lifetime",
             [&](const std::string& v) { return ParseInt(v, 0, options.codeLifetimeSeconds); }},
            {"--app-key", [&](const std::string& v) { return !(options.appKey = v).empty(); }},
            {"--app-secret",
             [&](const std::string& v) { return !(options.appSecret = v).empty(); }},
            {"--redirect-uri",
             [&](const std::string& v) {
                 options.redirectUris.push_back(v);
                 return !v.empty();
             }},
            {"--client",
             [&](const std::string& v) { return !(options.clientDirectory = v).empty(); }},
            {"--client-delay",
             [&](const std::string& v) {
                 return ParseInt(v, 1, options.clientDelayMs, kMaxClientDelayMs);
             }},
            {"--client-jitter",
             [&](const std::string& v) {
                 return ParseInt(v, 0, options.clientJitterMs, kMaxClientDelayMs);
             }},
            {"--client-log",
             [&](const std::string& v) { return !(options.clientLogFile = v).empty(); }},
            {"--client-direction",
             [&](const std::string& v) {
                 if (v == "both" || v == "up" || v == "down") {
                     options.direction = v == "both" ? SyncDirection::Both
                                         : v == "up" ? SyncDirection::UpOnly
                                                     : SyncDirection::DownOnly;
                     return true;
                 }
                 return false;
             }},
            {"--make-certs",
             [&](const std::string& v) {
                 return !(options.makeCertificatesDirectory = v).empty();
             }},
        };
        const auto option = valued.find(name);
        if (option == valued.end()) {
            return Fail("unknown option '" + name + "'");
        }
        if (!value(text)) {
            return Fail("option '" + name + "' needs a value");
        }
        if (!option->second(text)) {
            std::string message = "bad value '";
            message += text;
            message += "' for option '";
            message += name;
            message += "'";
            return Fail(message);
        }
    }
    if (!options.makeCertificatesDirectory.empty()) {
        return {options, "", 0};
    }
    if (options.port != 0 && options.port == options.notifyPort) {
        // Two listeners on one port would split the requests between them.
        return Fail("--port and --notify-port must differ");
    }
    if (options.root.empty()) {
        return Fail("--root is required");
    }
    if (options.certificateFile.empty() || options.keyFile.empty()) {
        return Fail("--cert and --key are required (see --make-certs)");
    }
    return {options, "", 0};
}

}  // namespace Sim
