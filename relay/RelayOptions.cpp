#include "relay/RelayOptions.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <charconv>
#include <cstdlib>
#include <functional>
#include <limits>
#include <map>
#include <vector>

namespace Relay {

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

RelayParseResult Fail(const std::string& message) {
    return {std::nullopt, "velmora-relay: " + message + "\nTry 'velmora-relay --help'.\n", 2};
}

std::string Environment(const char* name) {
    const char* const value = std::getenv(name);
    return value == nullptr ? std::string() : std::string(value);
}

bool SetText(std::string& target, const std::string& value) {
    target = value;
    return !value.empty();
}

// The host of an http(s) URL ("[::1]" without its brackets); empty when the URL has user
// information or no host.
std::string UrlHost(const std::string& url) {
    const auto start = url.find("://");
    if (start == std::string::npos) {
        return {};
    }
    const std::string rest = url.substr(start + 3);
    const std::string authority = rest.substr(0, rest.find_first_of("/?#"));
    if (authority.find('@') != std::string::npos) {
        return {};
    }
    if (!authority.empty() && authority.front() == '[') {
        const auto close = authority.find(']');
        return close == std::string::npos ? std::string() : authority.substr(1, close - 1);
    }
    return authority.substr(0, authority.find(':'));
}

// Reports what is wrong with a complete set of options; empty when nothing is.
std::string Problems(const RelayOptions& options) {
    if (options.certificateFile.empty() != options.keyFile.empty()) {
        return "--cert and --key go together";
    }
    if (options.certificateFile.empty() && !IsLoopbackAddress(options.listen)) {
        return "plain HTTP only on a loopback address: give --cert and --key to listen on " +
               options.listen;
    }
    if (options.dropboxApiUrl.rfind("https://", 0) != 0) {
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

std::string RelayHelpText() {
    return R"(Usage: velmora-relay [options]

Hands a Dropbox access token to Velmora by the authorisation id that Velmora sent as
the OAuth state. Dropbox sends the user's browser to
  GET /api/velmora/authorization-redirect?code=...&state=ID
(or ?error=...&error_description=...&state=ID); the relay exchanges the code at
Dropbox's token endpoint and keeps the token under ID. Velmora then fetches it once
with
  GET /api/velmora/lookup-access-token?id=ID
which answers 200 with the token as the whole body, or another status with a short
text: 400 no valid id (or a repeated parameter), 404 unknown id, 410 expired, 403
declined, 502 no token from Dropbox, 429 too many lookups, 503 the store cannot be
reached. The redirect answers 503 when the store is full or too many codes are
being exchanged; the code is then not used and the page can be reloaded.

Listening:
  --listen ADDRESS         address to listen on (default 127.0.0.1)
  --port N                 port (default 8080; 0: a free port)
  --cert FILE, --key FILE  serve HTTPS with this certificate chain and key; without
                           them plain HTTP, allowed only on a loopback address
                           (behind a TLS reverse proxy)
  --public-url URL         the relay's address as Dropbox and Velmora see it, e.g.
                           https://relay.example.com (default: the listening
                           address); the redirect URI is URL + the redirect path
  --ready-file FILE        write "ready port=N url=URL" to FILE when serving
  --threads N              request threads (default 16)
  --max-exchanges N        authorization codes exchanged at once, on threads of
                           their own (default 16, at most 1024); 8 times as many
                           wait, beyond that a redirect is answered 503
  --max-connections-per-address N
                           connections from one address still sending their
                           request (default 16, at most 4096); a new one drops
                           the oldest
  --trust-forwarded-for    take the client address from X-Forwarded-For when the
                           peer is on loopback (a local reverse proxy)

Dropbox:
  --app-key KEY            the app's key (default )" +
           std::string(Dropbox::kAppKey) + R"()
  --app-secret-file FILE   read the app secret from the first line of FILE;
                           without it the secret comes from the environment
                           variable VELMORA_RELAY_APP_SECRET (removed once read).
                           The secret is never taken from the command line.
  --dropbox-api-url URL    token endpoint host (default $VELMORA_DROPBOX_API_URL,
                           else https://api.dropboxapi.com); https only
  --ca-bundle FILE         CA certificates to trust for it instead of the
                           system store (default $VELMORA_CA_BUNDLE)

Store:
  --store sqlite|redis     where pending tokens live (default sqlite)
  --database FILE          SQLite file (default $STATE_DIRECTORY/pending.db,
                           else ./velmora-relay.db)
  --redis ADDRESS          HOST:PORT or unix:PATH (default 127.0.0.1:6379)
  --redis-prefix TEXT      prefix of the relay's Redis keys (default velmora-relay:)

Limits:
  --token-lifetime SECS    how long a token waits for its lookup (default 600)
  --expired-grace SECS     how long an expired entry still answers "expired"
                           before it is swept (default 3600)
  --max-pending N          cap on pending entries (default 100000)
  --lookup-rate N          lookups per second per client address (default 2;
                           0: no limit)
  --lookup-burst N         lookups a client may make at once (default 10)
  --max-clients N          client addresses the rate limit tracks (default 65536)
  --sweep-interval SECS    how often expired entries are swept (default 60)

  --help                   show this text
  --version                show the version

SIGTERM or SIGINT stops the relay after the requests in progress; it then exits
with 0.
)";
}

RelayParseResult ParseRelayOptions(int argc, const char* const* argv) {
    RelayOptions options;
    if (const std::string api = Environment("VELMORA_DROPBOX_API_URL"); !api.empty()) {
        options.dropboxApiUrl = api;
    }
    options.caBundle = Environment("VELMORA_CA_BUNDLE");
    if (const std::string state = Environment("STATE_DIRECTORY"); !state.empty()) {
        // systemd may list several directories separated by colons; the first is ours.
        options.database = state.substr(0, state.find(':')) + "/pending.db";
    }
    const std::vector<std::string> arguments(argv + 1, argv + argc);

    const std::map<std::string, std::function<void()>> flags = {
        {"--trust-forwarded-for", [&] { options.trustForwardedFor = true; }},
    };
    const std::map<std::string, std::function<bool(const std::string&)>> valued = {
        {"--listen", [&](const std::string& v) { return SetText(options.listen, v); }},
        {"--port",
         [&](const std::string& v) {
             return ParseInt(v, 0, options.port) && options.port < 65536;
         }},
        {"--cert", [&](const std::string& v) { return SetText(options.certificateFile, v); }},
        {"--key", [&](const std::string& v) { return SetText(options.keyFile, v); }},
        {"--public-url", [&](const std::string& v) { return SetText(options.publicUrl, v); }},
        {"--ready-file", [&](const std::string& v) { return SetText(options.readyFile, v); }},
        {"--threads", [&](const std::string& v) { return ParseInt(v, 1, options.threads); }},
        {"--max-exchanges",
         [&](const std::string& v) { return ParseInt(v, 1, options.maxExchanges, 1024); }},
        {"--max-connections-per-address",
         [&](const std::string& v) {
             return ParseInt(v, 1, options.maxConnectionsPerAddress, 4096);
         }},
        {"--app-key", [&](const std::string& v) { return SetText(options.appKey, v); }},
        {"--app-secret-file",
         [&](const std::string& v) { return SetText(options.appSecretFile, v); }},
        {"--dropbox-api-url",
         [&](const std::string& v) { return SetText(options.dropboxApiUrl, v); }},
        {"--ca-bundle", [&](const std::string& v) { return SetText(options.caBundle, v); }},
        {"--store",
         [&](const std::string& v) {
             if (v != "sqlite" && v != "redis") {
                 return false;
             }
             options.store = v == "redis" ? StoreKind::Redis : StoreKind::Sqlite;
             return true;
         }},
        {"--database", [&](const std::string& v) { return SetText(options.database, v); }},
        {"--redis", [&](const std::string& v) { return SetText(options.redis, v); }},
        {"--redis-prefix", [&](const std::string& v) { return SetText(options.redisPrefix, v); }},
        {"--token-lifetime",
         [&](const std::string& v) { return ParseInt(v, 1, options.tokenLifetimeSeconds); }},
        {"--expired-grace",
         [&](const std::string& v) { return ParseInt(v, 0, options.expiredGraceSeconds); }},
        {"--max-pending", [&](const std::string& v) { return ParseInt(v, 1, options.maxPending); }},
        {"--lookup-rate", [&](const std::string& v) { return ParseInt(v, 0, options.lookupRate); }},
        {"--lookup-burst",
         [&](const std::string& v) { return ParseInt(v, 1, options.lookupBurst); }},
        {"--max-clients", [&](const std::string& v) { return ParseInt(v, 1, options.maxClients); }},
        {"--sweep-interval",
         [&](const std::string& v) { return ParseInt(v, 1, options.sweepIntervalSeconds); }},
    };

    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& name = arguments[i];
        if (name == "--help" || name == "-h") {
            return {std::nullopt, RelayHelpText(), 0};
        }
        if (name == "--version") {
            return {std::nullopt, std::string("velmora-relay ") + VELMORA_RELAY_VERSION + "\n", 0};
        }
        if (name == "--app-secret" || name.rfind("--app-secret=", 0) == 0) {
            return Fail(
                "the app secret is not taken from the command line: use "
                "--app-secret-file or VELMORA_RELAY_APP_SECRET");
        }
        if (const auto flag = flags.find(name); flag != flags.end()) {
            flag->second();
            continue;
        }
        const auto option = valued.find(name);
        if (option == valued.end()) {
            // The name only: "--x=VALUE" may carry a secret.
            return Fail("unknown option '" + name.substr(0, name.find('=')) + "'");
        }
        if (i + 1 >= arguments.size()) {
            return Fail("option '" + name + "' needs a value");
        }
        const std::string& value = arguments[++i];
        if (!option->second(value)) {
            // Values are not repeated: one given to the wrong option may be a secret.
            return Fail("bad value for option '" + name + "'");
        }
    }
    if (const std::string problem = Problems(options); !problem.empty()) {
        return Fail(problem);
    }
    return {options, "", 0};
}

}  // namespace Relay
