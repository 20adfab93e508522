/*
 * Reads the relay's command line into RelayOptions through a shared option-table parser.
 * RelayOptionTable binds each option to a field (some also to an environment variable) and carries
 * the help text; ParseRelayOptions sets defaults taken from the environment, runs the table, then
 * checks combinations no single option can see. Each result is a RelayParseResult of options, text
 * to print and exit status: options with 0 to run, help or version text with 0, an error with 2.
 * Error messages avoid repeating given values, since a mistyped option may carry a secret.
 */
#include "relay/RelayOptions.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstdlib>
#include <vector>

#include "common/OptionHelp.h"
#include "common/OptionTable.h"
#include "dropbox/Endpoints.h"

namespace Relay {

namespace {

RelayParseResult Fail(const std::string& message) {
    // Status 2 marks a usage error; no options come back, only the prefixed message and a pointer
    // to the help.
    return {std::nullopt, "velmora-relay: " + message + "\nTry 'velmora-relay --help'.\n", 2};
}

std::string Environment(const char* name) {
    const char* const value = std::getenv(name);
    // An unset variable and an empty one read alike, as empty text.
    return value == nullptr ? std::string() : std::string(value);
}

// The host of an http(s) URL ("[::1]" without its brackets); empty when the URL has user
// information or no host.
std::string UrlHost(const std::string& url) {
    const auto start = url.find("://");
    if (start == std::string::npos) {
        return {};
    }
    const std::string rest = url.substr(start + 3);
    // The authority ends at the first path, query or fragment character, or at the end of the URL.
    const std::string authority = rest.substr(0, rest.find_first_of("/?#"));
    // Any @ is refused outright, since the text before it is user information and would sit in
    // front of the real host.
    if (authority.find('@') != std::string::npos) {
        return {};
    }
    if (!authority.empty() && authority.front() == '[') {
        const auto close = authority.find(']');
        // An unclosed bracket gives no host.
        return close == std::string::npos ? std::string() : authority.substr(1, close - 1);
    }
    // A plain host loses everything from its first colon, the port; an empty authority yields
    // empty text.
    return authority.substr(0, authority.find(':'));
}

// Reports what is wrong with a complete set of options; empty when nothing is.
std::string Problems(const RelayOptions& options) {
    // Checks run in this order and only the first problem found is reported.
    if (options.certificateFile.empty() != options.keyFile.empty()) {
        return "--cert and --key go together";
    }
    // Without a certificate the relay serves plain HTTP, accepted only on loopback where a local
    // TLS proxy can front it.
    if (options.certificateFile.empty() && !IsLoopbackAddress(options.listen)) {
        return "plain HTTP only on a loopback address: give --cert and --key to listen on " +
               options.listen;
    }
    if (!Dropbox::IsHttpsUrl(options.dropboxApiUrl)) {
        return "the Dropbox API URL must start with https://, the app secret goes there";
    }
    const std::string publicHost = UrlHost(options.publicUrl);
    if (!options.publicUrl.empty() &&
        (publicHost.empty() ||
         (options.publicUrl.rfind("https://", 0) != 0 &&
          (options.publicUrl.rfind("http://", 0) != 0 || !IsLoopbackAddress(publicHost))))) {
        return "--public-url must be an https:// URL (Dropbox allows http only for localhost)";
    }
    return {};
}

}  // namespace

bool IsLoopbackAddress(const std::string& address) {
    if (address == "localhost") {
        return true;
    }
    in_addr v4{};
    if (::inet_pton(AF_INET, address.c_str(), &v4) == 1) {
        return (ntohl(v4.s_addr) >> 24) == 127;
    }
    in6_addr v6{};
    return ::inet_pton(AF_INET6, address.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
}

// velmora-relay's options, writing into `options`. --help and --version end the reading.
OptionTable RelayOptionTable(RelayOptions& options) {
    // The takers and lambdas write into options by reference, so options must outlive the table
    // and every parse run with it.
    OptionTable table;
    table.programName = "velmora-relay";
    table.helpColumn = 30;
    table.badValue = [](const std::string& name, const std::string&) {
        // Values are not repeated: one given to the wrong option may be a secret.
        return "bad value for option '" + name + "'";
    };
    // The first section's text is the usage and protocol summary that --help prints ahead of the
    // listening options.
    table.sections.push_back(
        {R"(Usage: velmora-relay [options]

Hands a Dropbox access token to Velmora by the authorisation id that Velmora
sent as the OAuth state. Dropbox sends the user's browser to
  GET /api/velmora/authorization-redirect?code=...&state=ID
(or ?error=...&error_description=...&state=ID); the relay exchanges the code at
Dropbox's token endpoint and keeps the token under ID. Velmora then fetches it
once with
  GET /api/velmora/lookup-access-token?id=ID
which answers 200 with the token as the whole body, or another status with a
short text: 400 no valid id (or a repeated parameter), 404 unknown id, 410
expired, 403 declined, 502 no token from Dropbox, 429 too many lookups, 503 the
store cannot be reached. The redirect answers 503 when the store is full or too
many codes are being exchanged; the code is then not used and the page can be
reloaded.

Options take their value as "--name value" or "--name=value".

Listening:
)",
         {
             {"listen", '\0', "ADDRESS", "address to listen on (default 127.0.0.1)",
              TakeText(options.listen)},
             {"port", '\0', "N", "port (default 8080; 0: a free port)",
              TakeInt(options.port, 0, 65535)},
             {"cert", '\0', "FILE",
              "serve HTTPS with this certificate chain (and --key); without them plain HTTP, "
              "allowed only on a loopback address (behind a TLS reverse proxy)",
              TakeText(options.certificateFile)},
             {"key", '\0', "FILE", "the private key of --cert", TakeText(options.keyFile)},
             {"public-url", '\0', "URL",
              "the relay's address as Dropbox and Velmora see it, e.g. "
              "https://relay.example.com (default: the listening address); the redirect URI is "
              "URL + the redirect path",
              TakeText(options.publicUrl)},
             {"ready-file", '\0', "FILE", "write \"ready port=N url=URL\" to FILE when serving",
              TakeText(options.readyFile)},
             {"threads", '\0', "N", "request threads (default 16)", TakeInt(options.threads, 1)},
             {"max-exchanges", '\0', "N",
              "authorization codes exchanged at once, on threads of their own (default 16, at "
              "most 1024); 8 times as many wait, beyond that a redirect is answered 503",
              TakeInt(options.maxExchanges, 1, 1024)},
             {"max-connections-per-address", '\0', "N",
              "connections from one address still sending their request (default 16, at most "
              "4096); a new one drops the oldest",
              TakeInt(options.maxConnectionsPerAddress, 1, 4096)},
             {"trust-forwarded-for", '\0', "",
              "take the client address from X-Forwarded-For when the peer is on loopback (a "
              "local reverse proxy)",
              TakeFlag(options.trustForwardedFor)},
         }});
    // Some entries use designated fields so they can also name an environment variable as a source
    // of the value, or mark the option refused.
    table.sections.push_back(
        {"\nDropbox:\n",
         {
             {"app-key", '\0', "KEY",
              "the app's key (default " + std::string(Dropbox::kAppKey) + ")",
              TakeText(options.appKey)},
             {"app-secret-file", '\0', "FILE",
              "read the app secret from the first line of FILE; without it the secret comes "
              "from the environment variable VELMORA_RELAY_APP_SECRET (removed once read). The "
              "secret is never taken from the command line.",
              TakeText(options.appSecretFile)},
             {.longName = "dropbox-api-url",
              .valueHint = "URL",
              .help = "token endpoint host (default https://api.dropboxapi.com); https only",
              .take = TakeText(options.dropboxApiUrl),
              .environment = "VELMORA_DROPBOX_API_URL"},
             {.longName = "ca-bundle",
              .valueHint = "FILE",
              .help = "CA certificates to trust for it instead of the system store",
              .take = TakeText(options.caBundle),
              .environment = "VELMORA_CA_BUNDLE"},
             {.longName = "app-secret",
              .take =
                  [](const std::string&, std::string& problem) {
                      // --app-secret exists only to refuse: any value fails with a message
                      // pointing to the file or environment variable, so the relay never takes a
                      // secret from its own arguments.
                      problem =
                          "the app secret is not taken from the command line: use "
                          "--app-secret-file or VELMORA_RELAY_APP_SECRET";
                      return false;
                  },
              .refused = true},
         }});
    table.sections.push_back(
        {"\nStore:\n",
         {
             {"store", '\0', "sqlite|redis", "where pending tokens live (default sqlite)",
              [&options](const std::string& value, std::string&) {
                  // Anything but these two exact words is a bad value; the field changes only
                  // after the check passes.
                  if (value != "sqlite" && value != "redis") {
                      return false;
                  }
                  options.store = value == "redis" ? StoreKind::Redis : StoreKind::Sqlite;
                  return true;
              }},
             {"database", '\0', "FILE",
              "SQLite file (default $STATE_DIRECTORY/pending.db, else ./velmora-relay.db)",
              TakeText(options.database)},
             {"redis", '\0', "ADDRESS", "HOST:PORT or unix:PATH (default 127.0.0.1:6379)",
              TakeText(options.redis)},
             {"redis-prefix", '\0', "TEXT",
              "prefix of the relay's Redis keys (default velmora-relay:)",
              TakeText(options.redisPrefix)},
         }});
    // Lifetime, max-pending, burst, clients and sweep interval must be at least 1; grace and
    // lookup rate may be 0, the rate then meaning no limit.
    table.sections.push_back(
        {"\nLimits:\n",
         {
             {"token-lifetime", '\0', "SECS", "how long a token waits for its lookup (default 600)",
              TakeInt(options.tokenLifetimeSeconds, 1)},
             {"expired-grace", '\0', "SECS",
              "how long an expired entry still answers \"expired\" before it is swept (default "
              "3600)",
              TakeInt(options.expiredGraceSeconds, 0)},
             {"max-pending", '\0', "N", "cap on pending entries (default 100000)",
              TakeInt(options.maxPending, 1)},
             {"lookup-rate", '\0', "N",
              "lookups per second per client address (default 2; 0: no limit)",
              TakeInt(options.lookupRate, 0)},
             {"lookup-burst", '\0', "N", "lookups a client may make at once (default 10)",
              TakeInt(options.lookupBurst, 1)},
             {"max-clients", '\0', "N", "client addresses the rate limit tracks (default 65536)",
              TakeInt(options.maxClients, 1)},
             {"sweep-interval", '\0', "SECS", "how often expired entries are swept (default 60)",
              TakeInt(options.sweepIntervalSeconds, 1)},
         }});
    // --help and --version stop the parse; ParseRelayOptions then prints their text instead of
    // running.
    table.sections.push_back({"\n",
                              {
                                  StoppingOption("help", 'h', "show this text"),
                                  StoppingOption("version", '\0', "show the version"),
                              }});
    table.closingText = R"(
SIGTERM or SIGINT stops the relay after the requests in progress; it then exits
with 0.
)";
    return table;
}

RelayParseResult ParseRelayOptions(int argc, const char* const* argv) {
    RelayOptions options;
    // The state directory sets the default database before the table is read, so an explicit
    // --database still overrides it.
    if (const std::string state = Environment("STATE_DIRECTORY"); !state.empty()) {
        // systemd may list several directories separated by colons; the first is ours.
        options.database = state.substr(0, state.find(':')) + "/pending.db";
    }
    // argv[0] is the program name and is skipped.
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    const OptionTable table = RelayOptionTable(options);
    const OptionOutcome outcome = ParseOptionTable(table, arguments);
    // Checked first, so a stop prints help or version text even if the parser also reported a
    // problem, and Problems never runs.
    if (outcome.stoppedBy != nullptr) {
        return {std::nullopt,
                outcome.stoppedBy->longName == "help"
                    ? OptionHelpText(table)
                    : std::string("velmora-relay ") + VELMORA_RELAY_VERSION + "\n",
                0};
    }
    if (!outcome.problem.empty()) {
        return Fail(outcome.problem);
    }
    // stray is the index of an argument the table did not know.
    if (outcome.stray) {
        // The name only: "--x=VALUE" may carry a secret.
        return Fail("unknown option '" + OptionNameOnly(arguments[*outcome.stray]) + "'");
    }
    // Rules across options run only once all are read, since for example --cert and --key may come
    // in any order.
    if (const std::string problem = Problems(options); !problem.empty()) {
        return Fail(problem);
    }
    // Success: the options, no text, status 0.
    return {options, "", 0};
}

}  // namespace Relay
