// Starts velmora-relay for a test and stops it (SIGTERM) when destroyed; the child process
// is owned from the moment it is spawned, so a failing start never leaves it running.
// Points VELMORA_RELAY_URL at it while it lives.
//
// With a dropbox-sim, the usual set-up is:
//     ReservedPort relayPort;
//     DropboxSimFixture sim({.extraArguments = RelayConfig::SimArguments(relayPort.port())});
//     RelayFixture relay(RelayConfig::ForSim(sim, relayPort.port()));
// The simulator then knows the relay's redirect URI and the app key and secret the relay
// uses, and the relay serves HTTPS with the simulator's certificate (so one CA file,
// sim.caFile(), covers both) and exchanges codes at the simulator.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/ChildProcess.h"
#include "tests/support/TempDir.h"

namespace testing_support {

class DropboxSimFixture;

struct RelayConfig {
    std::string dropboxApiUrl;    // where the token endpoint is
    std::string caFile;           // the CA to trust for it
    std::string certificateFile;  // both empty: plain HTTP on loopback
    std::string keyFile;
    int port = 0;
    std::string appKey = "x7m2kd93hzq5tpe";
    std::string appSecret = "velmora-sim-secret";  // handed over in a 0600 file
    std::string store = "sqlite";                  // or "redis"
    std::string database;                          // empty: a file in the fixture's directory
    std::string redis;                             // for "redis": unix:PATH or HOST:PORT
    std::vector<std::string> extraArguments;
    // A program that runs the relay, e.g. {"/usr/bin/taskset", "-c", "0"}.
    std::vector<std::string> launcher;

    // The relay's redirect URI on a loopback port.
    static std::string RedirectUri(int port, bool tls = true);
    // dropbox-sim arguments that register the relay on that port and the default app key
    // and secret, and approve at once.
    static std::vector<std::string> SimArguments(int port);
    // A relay on the port that exchanges at the simulator and serves with its certificate.
    static RelayConfig ForSim(const DropboxSimFixture& sim, int port);
    // velmora-relay's options for these settings with the given store file, extra arguments
    // last; without the program, the secret and the CA, which each way of running it passes
    // its own way.
    std::vector<std::string> Options(const std::string& databaseFile) const;
};

class RelayFixture {
  public:
    explicit RelayFixture(const RelayConfig& config);
    ~RelayFixture();
    RelayFixture(const RelayFixture&) = delete;
    RelayFixture& operator=(const RelayFixture&) = delete;

    // e.g. https://localhost:PORT
    const std::string& baseUrl() const { return _baseUrl; }
    std::string redirectUri() const;
    std::string lookupUrl(const std::string& id) const;
    const std::string& database() const { return _database; }
    pid_t pid() const { return _process ? _process->pid() : -1; }
    // Everything the relay wrote to standard error so far.
    std::string log() const { return _process ? _process->errors() : std::string(); }

    // Sends SIGTERM and waits; the exit status, or -1 when it died from a signal or had to
    // be killed.
    int stop(std::chrono::milliseconds grace = std::chrono::seconds(15));

  private:
    TempDir _dir;
    std::string _database;
    std::string _baseUrl;
    std::unique_ptr<ChildProcess> _process;
};

}  // namespace testing_support
