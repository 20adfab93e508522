/*
 * Starts one dropbox-sim for a test and points this process and the programs it starts at it. The
 * constructor first runs the simulator with --make-certs into a private directory and requires
 * exit 0, then starts the server with a root, that certificate and key, a random token and a ready
 * file, plus the client role and extra arguments when the config asks. It waits until the ready
 * file holds the api= and notify= URLs, then sets the CA bundle and endpoint variables and tells
 * curl and the Dropbox endpoints directly; the destructor stops the simulator and undoes all of
 * this. SimProcess holds the server's pid; its stop sends SIGTERM and kills after 15 s. control()
 * posts JSON to the simulator's /control/ paths.
 */
#include "tests/support/DropboxSimFixture.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <random>
#include <stdexcept>
#include <thread>

#include "curl/CaBundle.h"
#include "curl/Curl.h"
#include "dropbox/Endpoints.h"

namespace testing_support {

namespace {

// Starts the program with the test's environment and no redirection; the caller must reap the
// returned pid.
int Spawn(const std::vector<std::string>& arguments) {
    std::vector<char*> argv;
    argv.reserve(arguments.size() + 1);
    for (const std::string& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
        throw std::runtime_error("cannot start " + arguments[0]);
    }
    return pid;
}

// random() % 36 picks from the 36 letters and digits; the array's trailing NUL is never chosen.
std::string RandomText(std::size_t length) {
    static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device random;
    std::string text;
    for (std::size_t i = 0; i < length; ++i) {
        text += kAlphabet[random() % 36];
    }
    return text;
}

}  // namespace

DropboxSimFixture::DropboxSimFixture(const DropboxSimConfig& config)
    : _caFile(_dir.file("certs/ca.pem")), _token("sl.test-" + RandomText(48)) {
    const std::string program = DROPBOX_SIM_PATH;
    int status = 0;
    // The certificates must exist before the server starts, since --cert and --key name files in
    // that directory.
    const pid_t certs = Spawn({program, "--make-certs", _dir.file("certs")});
    if (waitpid(certs, &status, 0) != certs || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        throw std::runtime_error("dropbox-sim --make-certs failed");
    }
    std::vector<std::string> arguments = {program,
                                          "--root",
                                          _dir.file("root"),
                                          "--cert",
                                          _dir.file("certs/server.pem"),
                                          "--key",
                                          _dir.file("certs/server.key"),
                                          "--token",
                                          _token,
                                          "--ready-file",
                                          _dir.file("ready")};
    if (config.client) {
        // The client role syncs localFolder(), with the config's client delay.
        arguments.insert(arguments.end(), {"--client", localFolder(), "--client-delay",
                                           std::to_string(config.clientDelayMs)});
    }
    // Extra arguments come last, after the fixture's own.
    arguments.insert(arguments.end(), config.extraArguments.begin(), config.extraArguments.end());
    _process.start(arguments);

    const auto deadline = std::chrono::steady_clock::now() + config.readyTimeout;
    std::string ready;
    // The file stays empty until the simulator is ready; an early end of the process fails at once
    // instead of waiting out readyTimeout.
    while ((ready = ReadAll(_dir.file("ready"))).empty()) {
        if (_process.ended()) {
            throw std::runtime_error("dropbox-sim ended before it was ready");
        }
        if (std::chrono::steady_clock::now() > deadline) {
            throw std::runtime_error("dropbox-sim did not get ready");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const auto api = ready.find("api=");
    _baseUrl = ready.substr(api + 4, ready.find(' ', api) - api - 4);
    const auto notify = ready.find("notify=");
    if (notify == std::string::npos) {
        throw std::runtime_error("dropbox-sim's ready line names no notify host");
    }
    _notifyUrl = ready.substr(notify + 7, ready.find_first_of(" \n", notify) - notify - 7);
    // The environment is for the programs the tests start; this process is told directly.
    ::setenv("VELMORA_CA_BUNDLE", _caFile.c_str(), 1);
    curl::SetCaBundle(_caFile);
    ::setenv("VELMORA_DROPBOX_API_URL", _baseUrl.c_str(), 1);
    ::setenv("VELMORA_DROPBOX_CONTENT_URL", _baseUrl.c_str(), 1);
    ::setenv("VELMORA_DROPBOX_WEB_URL", _baseUrl.c_str(), 1);
    ::setenv("VELMORA_DROPBOX_NOTIFY_URL", _notifyUrl.c_str(), 1);
    // The endpoints are read again only once all the variables are set.
    Dropbox::SetEndpoints(Dropbox::Endpoints::FromEnvironment());
}

DropboxSimFixture::~DropboxSimFixture() {
    stop();
    for (const char* name :
         {"VELMORA_CA_BUNDLE", "VELMORA_DROPBOX_API_URL", "VELMORA_DROPBOX_CONTENT_URL",
          "VELMORA_DROPBOX_WEB_URL", "VELMORA_DROPBOX_NOTIFY_URL"}) {
        ::unsetenv(name);
    }
    // The simulator is stopped first, then the CA bundle is emptied and the endpoints are read
    // back from the cleaned environment.
    curl::SetCaBundle("");
    Dropbox::SetEndpoints(Dropbox::Endpoints::FromEnvironment());
}

int DropboxSimFixture::stop() {
    return _process.stop();
}

void DropboxSimFixture::SimProcess::start(const std::vector<std::string>& arguments) {
    // Any simulator this object already started is stopped first.
    stop();
    _pid = Spawn(arguments);
}

bool DropboxSimFixture::SimProcess::ended() {
    int status = 0;
    // True once reaped here, or when no process is held.
    if (_pid > 0 && waitpid(_pid, &status, WNOHANG) == _pid) {
        _pid = -1;
        return true;
    }
    return _pid <= 0;
}

int DropboxSimFixture::SimProcess::stop() {
    // -1 when nothing is running.
    if (_pid <= 0) {
        return -1;
    }
    ::kill(_pid, SIGTERM);
    int status = 0;
    // A simulator that does not stop fails the test instead of hanging it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    // Polls every 10 ms; WNOHANG gives 0 while the process is still alive.
    while (waitpid(_pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(_pid, SIGKILL);
            waitpid(_pid, &status, 0);
            _pid = -1;
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    _pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// POSTs the JSON to <base URL>/control/<path> and returns the HTTP status, with the body copied
// into reply when one is given.
int DropboxSimFixture::control(const std::string& path, const std::string& json,
                               std::string* reply) const {
    curl::DataResponse response;
    const curl::HeaderMap headers{{"Content-Type", "application/json"}};
    const int status =
        curl::Post(_baseUrl + "/control/" + path, json.data(), static_cast<int>(json.size()),
                   &response, &headers, true, 30, false, false, "", curl::DefaultIPResolution);
    if (reply != nullptr) {
        *reply = response.data();
    }
    return status;
}

}  // namespace testing_support
