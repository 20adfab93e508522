// velmora-relay's server run in the test's own process on a clock the test moves by hand, so
// that a test sees entries expire without waiting for them. It takes the same RelayConfig as
// RelayFixture (extra arguments are velmora-relay options) but runs no sweeper; the CA for
// the token endpoint is the one this process trusts (DropboxSimFixture sets it).
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "relay/PendingStore.h"
#include "tests/support/RelayFixture.h"
#include "tests/support/TempDir.h"

namespace Relay {
class RelayServer;
class RateLimiter;
class RelayLog;
class TokenExchange;
struct RelayOptions;
}  // namespace Relay

class SecretText;

namespace testing_support {

// Starts at the real time and moves only when told to.
class ManualClock {
  public:
    Relay::Millis now() const { return _now.load(); }
    void advance(std::chrono::milliseconds step) { _now += step.count(); }
    Relay::Clock clock() {
        return [this] { return now(); };
    }

  private:
    std::atomic<Relay::Millis> _now{Relay::NowMillis()};
};

class InProcessRelay {
  public:
    // Throws std::runtime_error when the options are refused or the port cannot be bound.
    explicit InProcessRelay(const RelayConfig& config);
    ~InProcessRelay();
    InProcessRelay(const InProcessRelay&) = delete;
    InProcessRelay& operator=(const InProcessRelay&) = delete;

    ManualClock& clock() { return _clock; }
    const std::string& baseUrl() const { return _baseUrl; }
    std::string lookupUrl(const std::string& id) const;

  private:
    TempDir _dir;
    ManualClock _clock;
    std::unique_ptr<Relay::RelayOptions> _options;
    std::unique_ptr<Relay::RelayLog> _log;
    std::unique_ptr<Relay::PendingStore> _store;
    std::unique_ptr<Relay::RateLimiter> _limiter;
    std::unique_ptr<SecretText> _secret;
    std::unique_ptr<Relay::TokenExchange> _exchange;
    std::unique_ptr<Relay::RelayServer> _server;
    std::string _baseUrl;
    std::thread _serving;  // last: joined before anything it uses goes
};

}  // namespace testing_support
