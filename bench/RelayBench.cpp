// velmora-relay's lookups per second and memory with 10,000 pending entries, on each store.
// Each run fills the store with 20,000 entries, starts the relay on loopback (plain HTTP,
// no rate limit) pinned to CPU 0 while the clients run on CPU 1, then times 10,000 lookups
// that each take an entry (so at least 10,000 stay pending throughout) and 10,000 lookups of
// unknown ids. Prints wall-clock rates, rates per CPU second of the relay (its one core),
// and the relay's resident memory. Bounded: 40,000 requests per store, every phase under
// a two-minute limit.
#include <curl/curl.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "curl/GlobalScope.h"
#include "relay/RedisStore.h"
#include "relay/SqliteStore.h"
#include "tests/support/RedisServerFixture.h"
#include "tests/support/RelayFixture.h"
#include "tests/support/TempDir.h"

using namespace testing_support;

namespace {

constexpr int kFilled = 20000;
constexpr int kLookups = 10000;
constexpr int kClients = 4;

std::string Id(int i) {
    return "BENCHHOST-2026-12-13-02-00-00-" + std::to_string(i) + "-9f8e7d6c5b4a";
}

// Resident memory now and at its peak, in MB, from /proc/PID/status.
std::pair<double, double> Memory(pid_t pid) {
    const std::string status = ReadAll("/proc/" + std::to_string(pid) + "/status");
    auto field = [&](const char* name) {
        const auto at = status.find(name);
        return at == std::string::npos ? 0.0
                                       : std::stod(status.substr(at + std::strlen(name))) / 1024;
    };
    return {field("VmRSS:"), field("VmHWM:")};
}

// CPU seconds (user + system) the process has used.
double CpuSeconds(pid_t pid) {
    const std::string stat = ReadAll("/proc/" + std::to_string(pid) + "/stat");
    const auto close = stat.rfind(')');
    std::vector<std::string> fields;
    std::size_t at = close + 2;
    while (at < stat.size()) {
        const auto space = stat.find(' ', at);
        fields.push_back(stat.substr(at, space - at));
        at = space == std::string::npos ? stat.size() : space + 1;
    }
    // utime and stime are fields 14 and 15 of the whole line, 12 and 13 after the name.
    return (std::stod(fields[11]) + std::stod(fields[12])) /
           static_cast<double>(sysconf(_SC_CLK_TCK));
}

struct Phase {
    double seconds = 0;
    double relayCpu = 0;
    int expected = 0;
    int wrong = 0;
};

// kClients threads share the ids; each keeps one connection open (keep-alive) as a busy
// program fleet behind a proxy would.
Phase Lookups(const RelayFixture& relay, int first, int count, int expectedStatus) {
    std::atomic<int> next{0};
    std::atomic<int> good{0};
    std::atomic<int> wrong{0};
    const double cpuBefore = CpuSeconds(relay.pid());
    const auto start = std::chrono::steady_clock::now();
    const auto deadline = start + std::chrono::minutes(2);
    std::vector<std::thread> clients;
    for (int c = 0; c < kClients; ++c) {
        clients.emplace_back([&] {
            CURL* const curl = curl_easy_init();
            curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
            curl_easy_setopt(
                curl, CURLOPT_WRITEFUNCTION,
                +[](char*, size_t size, size_t count, void*) { return size * count; });
            for (int i = next++; i < count && std::chrono::steady_clock::now() < deadline;
                 i = next++) {
                const std::string url = relay.lookupUrl(Id(first + i));
                curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
                long status = 0;
                if (curl_easy_perform(curl) == CURLE_OK) {
                    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
                }
                ++(status == expectedStatus ? good : wrong);
            }
            curl_easy_cleanup(curl);
        });
    }
    for (std::thread& client : clients) {
        client.join();
    }
    Phase phase;
    phase.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    phase.relayCpu = CpuSeconds(relay.pid()) - cpuBefore;
    phase.expected = good;
    phase.wrong = wrong;
    return phase;
}

// Fills the store; prints what the last thousand inserts cost each, with the store nearly
// full (a cap that counted its entries would pay for each of them here).
void Fill(const char* name, Relay::PendingStore& store) {
    const Relay::Millis now = Relay::NowMillis();
    auto lastThousand = std::chrono::steady_clock::now();
    for (int i = 0; i < kFilled; ++i) {
        if (i == kFilled - 1000) {
            lastThousand = std::chrono::steady_clock::now();
        }
        const Relay::PendingEntry entry{
            Relay::EntryKind::Token, "sl.bench-token-" + std::to_string(i) + std::string(120, 'x'),
            now + 3600'000, now + 7200'000};
        store.put(Id(i), entry, now);
    }
    std::printf(
        "%-6s  insert at %d entries: %.0f us each (the last 1000 inserts)\n", name, kFilled,
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - lastThousand)
                .count() /
            1000);
}

void Run(const char* name, RelayConfig config) {
    config.dropboxApiUrl = "https://localhost:9";  // never called: no authorisations here
    config.extraArguments = {"--lookup-rate", "0", "--max-pending", "100000"};
    if (::access("/usr/bin/taskset", X_OK) == 0) {
        config.launcher = {"/usr/bin/taskset", "-c", "0"};
    }
    RelayFixture relay(config);
    const auto [startRss, startPeak] = Memory(relay.pid());
    const Phase hits = Lookups(relay, 0, kLookups, 200);
    const Phase misses = Lookups(relay, kFilled, kLookups, 404);
    const auto [rss, peak] = Memory(relay.pid());
    std::printf("%-6s  hits: %6.0f lookups/s wall, %6.0f per relay CPU second (%d ok, %d wrong)\n",
                name, hits.expected / hits.seconds, hits.expected / hits.relayCpu, hits.expected,
                hits.wrong);
    std::printf(
        "%-6s  misses: %6.0f lookups/s wall, %6.0f per relay CPU second (%d ok, %d wrong)\n", name,
        misses.expected / misses.seconds, misses.expected / misses.relayCpu, misses.expected,
        misses.wrong);
    std::printf(
        "%-6s  relay memory: %.1f MB resident at start with %d pending, %.1f MB with %d "
        "pending after the lookups, peak %.1f MB\n",
        name, startRss, kFilled, rss, kFilled - hits.expected, std::max(startPeak, peak));
}

}  // namespace

int main() {
    const curl::GlobalScope curlGlobal;
    // The clients on the other core than the relay.
    cpu_set_t clientCpus;
    CPU_ZERO(&clientCpus);
    CPU_SET(1, &clientCpus);
    if (std::thread::hardware_concurrency() > 1) {
        sched_setaffinity(0, sizeof(clientCpus), &clientCpus);
    }
    std::printf("velmora-relay: %d lookups taking an entry, then %d of unknown ids, %d clients\n",
                kLookups, kLookups, kClients);
    {
        TempDir dir;
        RelayConfig config;
        config.database = dir.file("pending.db");
        {
            Relay::SqliteStore store(config.database, 100000);
            Fill("SQLite", store);
        }
        Run("SQLite", config);
    }
    {
        RedisServerFixture redis;
        {
            Relay::RedisStore store(redis.address(), "velmora-relay:", 100000);
            Fill("Redis", store);
        }
        RelayConfig config;
        config.store = "redis";
        config.redis = redis.address();
        Run("Redis", config);
    }
    return 0;
}
