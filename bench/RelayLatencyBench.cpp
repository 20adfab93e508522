// A lookup's latency at velmora-relay while it is abused: 64 connections keep sending bogus
// authorisation codes (Dropbox, here dropbox-sim, takes 0.3 s to refuse each) and 256
// connections stay silent. Prints the median, p99 and worst of 200 lookups, each on a new TLS
// connection as the program makes it (target: p99 at most 100 ms). Bounded: the abuse stops after
// the lookups, at most a few minutes.
#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "curl/GlobalScope.h"
#include "tests/support/DropboxSimFixture.h"
#include "tests/support/RelayFixture.h"
#include "tests/support/ReservedPort.h"

using namespace testing_support;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kBogusClients = 64;
constexpr int kSilent = 256;
constexpr int kLookups = 200;

// One GET; the status, or 0 when the transfer failed.
long Fetch(CURL* curl, const std::string& url, const std::string& caFile) {
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_CAINFO, caFile.c_str());
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 60L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(
        curl, CURLOPT_WRITEFUNCTION,
        +[](char*, size_t size, size_t count, void*) { return size * count; });
    long status = 0;
    if (curl_easy_perform(curl) == CURLE_OK) {
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    }
    return status;
}

int Connect(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    return fd;
}

}  // namespace

int main() {
    std::signal(SIGPIPE, SIG_IGN);
    const curl::GlobalScope curlGlobal;
    ReservedPort port;
    DropboxSimFixture sim({.extraArguments = RelayConfig::SimArguments(port.port())});
    RelayConfig config = RelayConfig::ForSim(sim, port.port());
    config.extraArguments = {"--lookup-rate", "0"};
    RelayFixture relay(config);
    sim.control("fault", R"({"route": "/oauth2/token", "count": 1000000, "stall_ms": 300})");

    std::atomic<bool> stopping{false};
    std::atomic<long> bogus{0};
    std::vector<std::thread> abusers;
    for (int i = 0; i < kBogusClients; ++i) {
        abusers.emplace_back([&, i] {
            CURL* const curl = curl_easy_init();
            for (int n = 0; !stopping; ++n) {
                Fetch(curl,
                      relay.redirectUri() + "?code=bogus&state=bogus-" + std::to_string(i) + "-" +
                          std::to_string(n),
                      sim.caFile());
                ++bogus;
            }
            curl_easy_cleanup(curl);
        });
    }
    std::vector<int> silent;
    for (int i = 0; i < kSilent; ++i) {
        silent.push_back(Connect(port.port()));
    }
    std::this_thread::sleep_for(std::chrono::seconds(2));

    std::vector<double> millis;
    int wrong = 0;
    CURL* const curl = curl_easy_init();
    // As the program looks up: each lookup on a new TLS connection.
    curl_easy_setopt(curl, CURLOPT_FRESH_CONNECT, 1L);
    curl_easy_setopt(curl, CURLOPT_FORBID_REUSE, 1L);
    for (int i = 0; i < kLookups; ++i) {
        const auto start = Clock::now();
        const long status =
            Fetch(curl, relay.lookupUrl("BENCH-unknown-" + std::to_string(i)), sim.caFile());
        millis.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        wrong += status == 404 ? 0 : 1;
    }
    curl_easy_cleanup(curl);
    stopping = true;
    for (std::thread& abuser : abusers) {
        abuser.join();
    }
    for (const int fd : silent) {
        ::close(fd);
    }
    std::sort(millis.begin(), millis.end());
    std::printf(
        "velmora-relay lookup under abuse (%d connections sending bogus codes, %d silent): "
        "median %.1f ms, p99 %.1f ms, worst %.1f ms over %d lookups, each on a new TLS "
        "connection (%d not answered 404); "
        "%ld bogus codes sent\n",
        kBogusClients, kSilent, millis[millis.size() / 2],
        millis[std::min(millis.size() - 1, millis.size() * 99 / 100)], millis.back(), kLookups,
        wrong, bogus.load());
    return 0;
}
