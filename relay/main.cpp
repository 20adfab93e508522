// velmora-relay: hands a Dropbox access token to Velmora by the authorisation id.
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <thread>

#include "common/ReadyFile.h"
#include "common/SecretText.h"
#include "curl/CaBundle.h"
#include "curl/GlobalScope.h"
#include "dropbox/Endpoints.h"
#include "relay/OpenStore.h"
#include "relay/RateLimiter.h"
#include "relay/RelayLog.h"
#include "relay/RelayOptions.h"
#include "relay/RelayServer.h"
#include "relay/SecretFile.h"
#include "relay/Sweeper.h"
#include "relay/TokenExchange.h"

namespace {

// Blocks SIGINT and SIGTERM in this thread and in every thread started from here on, so that
// only the sigwait of ServeUntilStopped takes them.
sigset_t BlockStopSignals() {
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    return stopSignals;
}

// Slow clients each hold a socket while their request comes in: allow as many as the system
// lets this process have.
void RaiseOpenFileLimit() {
    rlimit files{};
    if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
        files.rlim_cur = files.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &files);
    }
}

// The app secret; nothing, with the reason on standard error, when it is missing or unsafe.
std::optional<SecretText> ReadAppSecret(const Relay::RelayOptions& options) {
    try {
        return Relay::LoadSecret(options.appSecretFile, "VELMORA_RELAY_APP_SECRET");
    } catch (const std::exception& e) {
        std::cerr << "velmora-relay: " << e.what() << "\n";
        return std::nullopt;
    }
}

// Serves, announcing it on standard output and in the ready file, until a stop signal comes;
// then finishes the requests in progress.
void ServeUntilStopped(const Relay::RelayOptions& options, Relay::PendingStore& store,
                       const Relay::TokenExchange& exchange, Relay::RateLimiter& limiter,
                       Relay::RelayLog& log, const sigset_t& stopSignals) {
    Relay::RelayServer server(options, store, exchange, limiter, log);
    const int port = server.bind();
    std::thread serving([&server] { server.serve(); });
    server.waitUntilServing();
    const Relay::Sweeper sweeper(store, limiter, log,
                                 std::chrono::seconds(options.sweepIntervalSeconds));
    const std::string line = "ready port=" + std::to_string(port) + " url=" + server.baseUrl();
    ReadyFile ready(options.readyFile);
    ready.announce(line);
    std::cout << line << std::endl;
    log.line("serving " + server.baseUrl() + " with the " +
             (options.store == Relay::StoreKind::Sqlite ? "SQLite" : "Redis") + " store");

    int signal = 0;
    sigwait(&stopSignals, &signal);
    log.line("stopping");
    server.stop();
    serving.join();
}

}  // namespace

int main(int argc, char** argv) {
    const Relay::RelayParseResult parsed = Relay::ParseRelayOptions(argc, argv);
    if (!parsed.options) {
        (parsed.exitCode == 0 ? std::cout : std::cerr) << parsed.message;
        return parsed.exitCode;
    }
    const Relay::RelayOptions& options = *parsed.options;
    Relay::RelayLog log;
    try {
        // The store and the ready file are for this service's user alone.
        ::umask(077);
        // Before any thread starts: libcurl's global set-up is not thread-safe.
        const curl::GlobalScope curlGlobal;
        std::signal(SIGPIPE, SIG_IGN);
        const sigset_t stopSignals = BlockStopSignals();
        // Given to the HTTP layer directly: the environment is not rewritten behind its back.
        curl::SetCaBundle(options.caBundle);
        RaiseOpenFileLimit();
        const std::optional<SecretText> secret = ReadAppSecret(options);
        if (!secret) {
            return 2;  // like a bad option
        }
        const std::unique_ptr<Relay::PendingStore> store = Relay::OpenStore(options, log);
        Relay::RateLimiter limiter(options.lookupRate, options.lookupBurst,
                                   static_cast<std::size_t>(options.maxClients));
        const Relay::TokenExchange exchange(
            Dropbox::Endpoints{.api = options.dropboxApiUrl, .appKey = options.appKey}, *secret);
        ServeUntilStopped(options, *store, exchange, limiter, log, stopSignals);
        return 0;
    } catch (const std::exception& e) {
        log.line(e.what());
        return 1;
    }
}
