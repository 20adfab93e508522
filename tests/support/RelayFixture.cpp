/*
 * Builds velmora-relay's command line from a RelayConfig, runs it as a child and waits for a ready
 * file naming its URL, which is published in VELMORA_RELAY_URL until destruction. ForSim and
 * SimArguments fill the settings so that relay and dropbox-sim agree on redirect URI, app key and
 * secret, certificate and CA.
 */
#include "tests/support/RelayFixture.h"

#include <signal.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "tests/support/DropboxSimFixture.h"

namespace testing_support {

std::string RelayConfig::RedirectUri(int port, bool tls) {
    return std::string(tls ? "https" : "http") + "://localhost:" + std::to_string(port) +
           "/api/velmora/authorization-redirect";
}

std::vector<std::string> RelayConfig::SimArguments(int port) {
    // A default-constructed config supplies the app key and secret, so the simulator expects what
    // a default relay sends; the redirect URI uses https.
    const RelayConfig defaults;
    return {"--auto-approve", "--redirect-uri", RedirectUri(port), "--app-key",
            defaults.appKey,  "--app-secret",   defaults.appSecret};
}

RelayConfig RelayConfig::ForSim(const DropboxSimFixture& sim, int port) {
    // Certificate and key come from the CA file's directory: a CA at /tmp/s/ca.pem gives
    // /tmp/s/server.pem and /tmp/s/server.key.
    const std::string certificates =
        std::filesystem::path(sim.caFile()).parent_path().string() + "/";
    RelayConfig config;
    config.dropboxApiUrl = sim.apiUrl();
    config.caFile = sim.caFile();
    config.certificateFile = certificates + "server.pem";
    config.keyFile = certificates + "server.key";
    config.port = port;
    return config;
}

// Port, app key, store and database are always present; API URL, certificate and key, and redis
// address only when set; extraArguments come last.
std::vector<std::string> RelayConfig::Options(const std::string& databaseFile) const {
    std::vector<std::string> options = {
        "--port", std::to_string(port), "--app-key", appKey, "--store",
        store,    "--database",         databaseFile};
    if (!dropboxApiUrl.empty()) {
        options.insert(options.end(), {"--dropbox-api-url", dropboxApiUrl});
    }
    if (!certificateFile.empty()) {
        options.insert(options.end(), {"--cert", certificateFile, "--key", keyFile});
    }
    if (!redis.empty()) {
        options.insert(options.end(), {"--redis", redis});
    }
    options.insert(options.end(), extraArguments.begin(), extraArguments.end());
    return options;
}

RelayFixture::RelayFixture(const RelayConfig& config)
    : _database(config.database.empty() ? _dir.file("pending.db") : config.database) {
    const std::string secretFile = _dir.file("app-secret");
    // Only the file's path reaches the command line; the secret is written with a trailing newline
    // and the file made owner-only.
    WriteAll(secretFile, config.appSecret + "\n");
    ::chmod(secretFile.c_str(), 0600);
    const std::string readyFile = _dir.file("ready");

    std::vector<std::string> arguments = {VELMORA_RELAY_PATH, "--ready-file", readyFile,
                                          "--app-secret-file", secretFile};
    if (!config.caFile.empty()) {
        arguments.insert(arguments.end(), {"--ca-bundle", config.caFile});
    }
    const std::vector<std::string> options = config.Options(_database);
    arguments.insert(arguments.end(), options.begin(), options.end());
    // Inserted at the front, so the relay program and its arguments become the launcher's
    // arguments.
    arguments.insert(arguments.begin(), config.launcher.begin(), config.launcher.end());
    // The test's own environment may name a CA or an API URL; the options above decide.
    _process = std::make_unique<ChildProcess>(arguments, std::map<std::string, std::string>{});

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    std::string ready;
    // Polls every 10 ms for up to 20 s; an ended process or the deadline throws with what the
    // relay wrote to standard error.
    while ((ready = ReadAll(readyFile)).empty()) {
        if (!_process->running()) {
            throw std::runtime_error("velmora-relay ended before it was ready: " + log());
        }
        if (std::chrono::steady_clock::now() > deadline) {
            throw std::runtime_error("velmora-relay did not get ready: " + log());
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const auto url = ready.find("url=");
    _baseUrl = ready.substr(url + 4, ready.find_first_of(" \n", url) - url - 4);
    ::setenv("VELMORA_RELAY_URL", _baseUrl.c_str(), 1);
}

RelayFixture::~RelayFixture() {
    stop();
    ::unsetenv("VELMORA_RELAY_URL");
}

std::string RelayFixture::redirectUri() const {
    return _baseUrl + "/api/velmora/authorization-redirect";
}

std::string RelayFixture::lookupUrl(const std::string& id) const {
    return _baseUrl + "/api/velmora/lookup-access-token?id=" + id;
}

int RelayFixture::stop(std::chrono::milliseconds grace) {
    // Without a process there is nothing to stop, and -1 is returned.
    if (!_process) {
        return -1;
    }
    const int status = _process->stop(SIGTERM, grace);
    return status;
}

}  // namespace testing_support
