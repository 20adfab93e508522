/*
 * Runs velmora-relay's server objects inside the test process. The RelayConfig is parsed as the
 * program's own command line would be, and the store, limiter, token exchange and server are built
 * on the result. The server reads time from the fixture's ManualClock and serves on its own thread
 * until the fixture is destroyed.
 */
#include "tests/support/InProcessRelay.h"

#include <csignal>
#include <stdexcept>
#include <vector>

#include "common/SecretText.h"
#include "relay/OpenStore.h"
#include "relay/RateLimiter.h"
#include "relay/RelayLog.h"
#include "relay/RelayOptions.h"
#include "relay/RelayServer.h"
#include "relay/TokenExchange.h"

namespace testing_support {

namespace {

// The program name goes first so that argv looks like a real command line; the pointers point into
// arguments, which outlives the parse.
Relay::RelayOptions ParseOptions(const RelayConfig& config, const std::string& database) {
    std::vector<std::string> arguments = config.Options(database);
    arguments.insert(arguments.begin(), "velmora-relay");
    std::vector<const char*> argv;
    for (const std::string& argument : arguments) {
        argv.push_back(argument.c_str());
    }
    const Relay::RelayParseResult parsed =
        Relay::ParseRelayOptions(static_cast<int>(argv.size()), argv.data());
    if (!parsed.options) {
        throw std::runtime_error("velmora-relay options refused: " + parsed.message);
    }
    return *parsed.options;
}

}  // namespace

// Members are built in declaration order, so _dir exists before its file name is taken, and each
// object exists before the ones holding references to it.
InProcessRelay::InProcessRelay(const RelayConfig& config)
    : _options(std::make_unique<Relay::RelayOptions>(ParseOptions(
          config, config.database.empty() ? _dir.file("pending.db") : config.database))),
      _log(std::make_unique<Relay::RelayLog>()),
      _store(Relay::OpenStore(*_options, *_log)),
      _limiter(
          std::make_unique<Relay::RateLimiter>(_options->lookupRate, _options->lookupBurst,
                                               static_cast<std::size_t>(_options->maxClients))),
      _secret(std::make_unique<SecretText>(std::string(config.appSecret))),
      _exchange(std::make_unique<Relay::TokenExchange>(
          Dropbox::Endpoints{.api = _options->dropboxApiUrl, .appKey = _options->appKey},
          *_secret)),
      _server(std::make_unique<Relay::RelayServer>(*_options, *_store, *_exchange, *_limiter, *_log,
                                                   _clock.clock())) {
    // As in velmora-relay: a client or store that hangs up is an error, not the end.
    std::signal(SIGPIPE, SIG_IGN);
    // Binding happens on this thread, before any thread starts, and the base URL is read only
    // after waitUntilServing returns.
    _server->bind();
    _serving = std::thread([this] { _server->serve(); });
    _server->waitUntilServing();
    _baseUrl = _server->baseUrl();
}

// stop comes before join so that serve can return; _serving is declared last, so everything the
// thread uses is still alive here.
InProcessRelay::~InProcessRelay() {
    _server->stop();
    _serving.join();
}

std::string InProcessRelay::lookupUrl(const std::string& id) const {
    return _baseUrl + "/api/velmora/lookup-access-token?id=" + id;
}

}  // namespace testing_support
