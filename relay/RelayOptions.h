// Command-line options of velmora-relay. The app secret is deliberately not among them: a
// command line is visible to every user of the machine.
#pragma once

#include <optional>
#include <string>

#include "common/OptionTable.h"
#include "dropbox/DropboxApp.h"

namespace Relay {

enum class StoreKind { Sqlite, Redis };

struct RelayOptions {
    std::string listen = "127.0.0.1";
    int port = 8080;              // 0: a free port
    std::string certificateFile;  // both empty: plain HTTP (loopback only)
    std::string keyFile;
    std::string publicUrl;  // empty: derived from the listening address
    std::string readyFile;
    std::string appKey = Dropbox::kAppKey;
    std::string appSecretFile;  // empty: the secret comes from VELMORA_RELAY_APP_SECRET
    std::string dropboxApiUrl = "https://api.dropboxapi.com";
    std::string caBundle;
    StoreKind store = StoreKind::Sqlite;
    std::string database = "velmora-relay.db";
    std::string redis = "127.0.0.1:6379";  // HOST:PORT or unix:PATH
    std::string redisPrefix = "velmora-relay:";
    int tokenLifetimeSeconds = 600;
    // How long an expired entry is kept so that its lookup can say "expired".
    int expiredGraceSeconds = 3600;
    int maxPending = 100000;
    int lookupRate = 2;  // lookups per second per client address; 0: unlimited
    int lookupBurst = 10;
    int maxClients = 65536;  // client addresses tracked by the rate limit
    bool trustForwardedFor = false;
    int threads = 16;
    int maxExchanges = 16;              // code exchanges at once; more wait, then get 503
    int maxConnectionsPerAddress = 16;  // connections still sending their request
    int sweepIntervalSeconds = 60;
};

// Parsed options, or the text to print and the exit code when the program should stop
// (help: 0; bad arguments: 2).
struct RelayParseResult {
    std::optional<RelayOptions> options;
    std::string message;
    int exitCode = 0;
};

// velmora-relay's options, each declared once, writing into `options`.
OptionTable RelayOptionTable(RelayOptions& options);

// Defaults come from VELMORA_DROPBOX_API_URL, VELMORA_CA_BUNDLE and STATE_DIRECTORY (set by
// systemd) where those are set; options override them.
RelayParseResult ParseRelayOptions(int argc, const char* const* argv);

// True for 127.0.0.0/8, ::1 and "localhost".
bool IsLoopbackAddress(const std::string& address);

}  // namespace Relay
