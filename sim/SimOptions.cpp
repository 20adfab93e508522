/*
 * Parses the simulator's command line through an option table whose entries write straight into a
 * SimOptions. SimOptionTable builds the table around references to the caller's options, so those
 * options must outlive it. ParseOptions creates both, runs the generic parser, then applies the
 * checks the table cannot express, such as required options and distinct ports. Each result
 * carries either the options or a text to print, together with an exit status.
 */
#include "sim/SimOptions.h"

#include "common/OptionHelp.h"
#include "common/OptionTable.h"

namespace Sim {

namespace {

ParseResult Fail(const std::string& message) {
    // A usage error: no options, the message prefixed with the program name and followed by a hint
    // to run --help, and exit status 2.
    return {std::nullopt, "dropbox-sim: " + message + "\nTry 'dropbox-sim --help'.\n", 2};
}

// A repeatable text option.
OptionTake Each(std::vector<std::string>& target) {
    // Each occurrence appends. An empty value is still appended, but the false return refuses it.
    return [&target](const std::string& value, std::string&) {
        target.push_back(value);
        return !value.empty();
    };
}

OptionTake Set(bool& target, bool value) {
    // Stores the fixed value whenever the option appears, whatever value text comes with it;
    // --no-deletions uses it to turn a flag off.
    return [&target, value](const std::string&, std::string&) {
        target = value;
        return true;
    };
}

// Loopback only: the control interface and the fake accounts are for tests.
bool IsLoopbackHost(const std::string& host) {
    return host == "localhost" || host == "::1" ||
           (host.rfind("127.", 0) == 0 &&
            host.find_first_not_of("0123456789.") == std::string::npos);
}

}  // namespace

// dropbox-sim's options, writing into `options`. --help ends the reading.
OptionTable SimOptionTable(SimOptions& options) {
    OptionTable table;
    table.programName = "dropbox-sim";
    table.helpColumn = 31;
    table.badValue = [](const std::string& name, const std::string& value) {
        // The simulator's values are test data, shown to make a typo plain.
        return "bad value '" + value + "' for option '" + name + "'";
    };
    // Ports range over 0 to 65535, with 0 meaning a free port. The backoff is capped at
    // kMaxBackoffSeconds, and the repeatable options, token and redirect-uri, refuse empty values.
    table.sections.push_back(
        {R"(Usage: dropbox-sim --root DIR --cert FILE --key FILE [options]
       dropbox-sim --make-certs DIR

A local stand-in for the Dropbox service (HTTP API v2, OAuth 2 pages) and, with
--client, for the Dropbox desktop client. Serves HTTPS on one loopback port; the
API, content and web URLs are all that port. files/list_folder/longpoll is served
on a second port, the notify URL (no Authorization header; its "timeout" may be
1 to 480 seconds, no jitter is added).

The cloud is the directory ROOT/cloud. The app folder /Apps/Velmora in it is what
an access token of the app sees as its root "/".

Options take their value as "--name value" or "--name=value".

Service:
)",
         {
             {"root", '\0', "DIR", "state directory; the cloud tree is DIR/cloud (created)",
              TakeText(options.root)},
             {"host", '\0', "ADDRESS", "address to listen on (default 127.0.0.1; loopback only)",
              [&options](const std::string& value, std::string&) {
                  // The value is stored before the check, so a refused host is still written into
                  // the options; only the false return marks it as bad.
                  options.host = value;
                  return IsLoopbackHost(value);
              }},
             {"port", '\0', "N", "port (default 0: a free port)", TakeInt(options.port, 0, 65535)},
             {"notify-port", '\0', "N", "port of the notify host (default 0: a free port)",
              TakeInt(options.notifyPort, 0, 65535)},
             {"longpoll-backoff", '\0', "SECS",
              "add \"backoff\": SECS to every longpoll answer (default 0: "
              "none)",
              TakeInt(options.longpollBackoffSeconds, 0, kMaxBackoffSeconds)},
             {"cert", '\0', "FILE", "TLS certificate (PEM, may hold the chain)",
              TakeText(options.certificateFile)},
             {"key", '\0', "FILE", "the private key of --cert", TakeText(options.keyFile)},
             {"ready-file", '\0', "FILE", "write the ready line to FILE (replaced atomically)",
              TakeText(options.readyFile)},
             {"token", '\0', "TOKEN", "accept TOKEN as an access token of the app (repeatable)",
              Each(options.tokens)},
             {"token-lifetime", '\0', "SECS", "lifetime of tokens issued or given (default 14400)",
              TakeInt(options.tokenLifetimeSeconds, 0)},
             {"app-key", '\0', "KEY", "the app's client id (default velmora-sim-app)",
              TakeText(options.appKey)},
             {"app-secret", '\0', "SECRET", "the app's client secret (default velmora-sim-secret)",
              TakeText(options.appSecret)},
             {"redirect-uri", '\0', "URI", "a registered OAuth redirect URI (repeatable)",
              Each(options.redirectUris)},
             {"code-lifetime", '\0', "SECS", "lifetime of OAuth authorisation codes (default 600)",
              TakeInt(options.codeLifetimeSeconds, 0)},
             {"auto-approve", '\0', "", "/oauth2/authorize redirects at once instead of asking",
              TakeFlag(options.autoApprove)},
         }});
    // The client delay must be at least 1 ms and the jitter at least 0; both are capped at
    // kMaxClientDelayMs.
    table.sections.push_back(
        {"\nDesktop client:\n",
         {
             {"client", '\0', "DIR",
              "keep DIR and the cloud in sync both ways; the process then names itself "
              "\"dropbox\"",
              TakeText(options.clientDirectory)},
             {"client-delay", '\0', "MS",
              "time from seeing a change (inotify on DIR, the cloud's change journal, or a "
              "check of both trees every 500 ms) to applying it (default 1000)",
              TakeInt(options.clientDelayMs, 1, kMaxClientDelayMs)},
             {"client-jitter", '\0', "MS",
              "add up to MS more to each change's delay, uniform random",
              TakeInt(options.clientJitterMs, 0, kMaxClientDelayMs)},
             {"client-log", '\0', "FILE",
              "append a line per applied change to FILE (default: standard error):\n"
              "  applied SIDE seen_mono_ms=N seen_wall_ms=N\n"
              "  applied_mono_ms=N applied_wall_ms=N path=/PATH\n"
              "SIDE is up (to the cloud) or down (to DIR); times are CLOCK_MONOTONIC and "
              "CLOCK_REALTIME in milliseconds; PATH is relative to DIR, and ends the line",
              TakeText(options.clientLogFile)},
             {"client-direction", '\0', "D", "both, up (local to cloud) or down (cloud to local)",
              [&options](const std::string& value, std::string&) {
                  if (value != "both" && value != "up" && value != "down") {
                      return false;
                  }
                  // "both", "up" and "down" map to Both, UpOnly and DownOnly. Any other text
                  // leaves the direction unchanged and is refused.
                  options.direction = value == "both" ? SyncDirection::Both
                                      : value == "up" ? SyncDirection::UpOnly
                                                      : SyncDirection::DownOnly;
                  return true;
              }},
             {"no-deletions", '\0', "", "never carry deletions across",
              Set(options.propagateDeletions, false)},
             {"client-paused", '\0', "", "start with syncing paused",
              TakeFlag(options.clientPaused)},
         }});
    table.sections.push_back(
        {"\nOther:\n",
         {
             {"make-certs", '\0', "DIR",
              "write a throw-away CA (ca.pem) and a certificate for localhost and 127.0.0.1 "
              "(server.pem, server.key), exit",
              TakeText(options.makeCertificatesDirectory)},
             StoppingOption("help", 'h', "show this text"),
         }});
    table.closingText = R"(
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
  GET  /control/faults           the routes with a fault still armed: {"ROUTE": N}
  GET  /control/requests         the request log as JSON (tokens masked; the newest
                                 10000 requests, each body cut to its first 64 KiB)
  POST /control/requests/clear
)";
    return table;
}

ParseResult ParseOptions(const std::vector<std::string>& arguments) {
    SimOptions options;
    // The table refers to `options`, so both live in this scope, and parsing fills `options` in
    // place.
    const OptionTable table = SimOptionTable(options);
    const OptionOutcome outcome = ParseOptionTable(table, arguments);
    // Checked first: a stopping option gives the help text, status 0 and no options.
    if (outcome.stoppedBy != nullptr) {
        return {std::nullopt, OptionHelpText(table), 0};
    }
    if (!outcome.problem.empty()) {
        return Fail(outcome.problem);
    }
    if (outcome.stray) {
        // stray holds the index of an unrecognised argument; only its option name goes into the
        // message.
        return Fail("unknown option '" + OptionNameOnly(arguments[*outcome.stray]) + "'");
    }
    if (!options.makeCertificatesDirectory.empty()) {
        // --make-certs needs nothing else, so it returns before the port and required-option
        // checks; --root, --cert and --key may all be absent.
        return {options, "", 0};
    }
    // Only a fixed port is compared; with both at 0, each listener gets its own free port.
    if (options.port != 0 && options.port == options.notifyPort) {
        // Two listeners on one port would split the requests between them.
        return Fail("--port and --notify-port must differ");
    }
    // The port check runs before this one, so a clashing pair is reported even when --root is
    // missing too.
    if (options.root.empty()) {
        return Fail("--root is required");
    }
    if (options.certificateFile.empty() || options.keyFile.empty()) {
        return Fail("--cert and --key are required (see --make-certs)");
    }
    return {options, "", 0};
}

}  // namespace Sim
