// velmora-relay: hands a Dropbox access token to Velmora by the authorisation id.
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <thread>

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

// Writes the ready line to a temporary file and renames it, so a reader never sees half.
void WriteReadyFile(const std::string& path, const std::string& line) {
    const std::string temp = path + ".tmp";
    {
        std::ofstream out(temp, std::ios::trunc);
        out << line << '\n';
    }
    std::filesystem::rename(temp, path);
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
        // Before any thread starts: libcurl's global set-up is not thread-safe, and every
        // thread started from here on has the stop signals blocked for sigwait below.
        const curl::GlobalScope curlGlobal;
        std::signal(SIGPIPE, SIG_IGN);
        sigset_t stopSignals;
        sigemptyset(&stopSignals);
        sigaddset(&stopSignals, SIGINT);
        sigaddset(&stopSignals, SIGTERM);
        pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
        // Given to the HTTP layer directly: the environment is not rewritten behind its back.
        curl::SetCaBundle(options.caBundle);

        // Slow clients each hold a socket while their request comes in: allow as many as the
        // system lets this process have.
        rlimit files{};
        if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
            files.rlim_cur = files.rlim_max;
            ::setrlimit(RLIMIT_NOFILE, &files);
        }
        std::optional<SecretText> secret;
        try {
            secret.emplace(Relay::LoadSecret(options.appSecretFile, "VELMORA_RELAY_APP_SECRET"));
        } catch (const std::exception& e) {
            // A missing or unsafe secret is a usage error, like a bad option.
            std::cerr << "velmora-relay: " << e.what() << "\n";
            return 2;
        }
        const std::unique_ptr<Relay::PendingStore> store = Relay::OpenStore(options, log);
        Relay::RateLimiter limiter(options.lookupRate, options.lookupBurst,
                                   static_cast<std::size_t>(options.maxClients));
        const Relay::TokenExchange exchange(
            Dropbox::Endpoints{.api = options.dropboxApiUrl, .appKey = options.appKey}, *secret);
        Relay::RelayServer server(options, *store, exchange, limiter, log);
        const int port = server.bind();
        std::thread serving([&server] { server.serve(); });
        server.waitUntilServing();
        {
            const Relay::Sweeper sweeper(*store, limiter, log,
                                         std::chrono::seconds(options.sweepIntervalSeconds));
            const std::string line =
                "ready port=" + std::to_string(port) + " url=" + server.baseUrl();
            if (!options.readyFile.empty()) {
                WriteReadyFile(options.readyFile, line);
            }
            std::cout << line << std::endl;
            log.line("serving " + server.baseUrl() + " with the " +
                     (options.store == Relay::StoreKind::Sqlite ? "SQLite" : "Redis") + " store");

            int signal = 0;
            sigwait(&stopSignals, &signal);
            log.line("stopping");
            server.stop();
            serving.join();
        }
        if (!options.readyFile.empty()) {
            std::error_code ignored;
            std::filesystem::remove(options.readyFile, ignored);
        }
        return 0;
    } catch (const std::exception& e) {
        log.line(e.what());
        return 1;
    }
}
