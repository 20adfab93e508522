// The desktop-client role's timing and downloads: each change is applied its delay after the
// client saw it, the log says when, and a download appears only whole under its name.
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <functional>
#include <regex>
#include <set>
#include <thread>

#include "tests/sim/SimApi.h"

using namespace testing_support;
namespace fs = std::filesystem;

namespace {

constexpr int kDelayMs = 400;
// How late a change may come on a loaded machine; the tight figures belong to benchmarks.
constexpr int kSlackMs = 5000;

long long MonotonicMs() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

bool Eventually(const std::function<bool()>& condition, int milliseconds = 10000) {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return condition();
}

struct Applied {
    std::string side;
    long long seenMono = 0;
    long long seenWall = 0;
    long long appliedMono = 0;
    long long appliedWall = 0;
};

// The client log's line for `path`, if there is one.
std::optional<Applied> FindApplied(const std::string& log, const std::string& path) {
    static const std::regex kLine(
        R"(^applied (up|down) seen_mono_ms=(\d+) seen_wall_ms=(\d+) applied_mono_ms=(\d+) )"
        R"(applied_wall_ms=(\d+) path=(.*)$)");
    std::istringstream lines(log);
    std::string line;
    while (std::getline(lines, line)) {
        std::smatch match;
        if (std::regex_match(line, match, kLine) && match[6] == path) {
            return Applied{match[1], std::stoll(match[2]), std::stoll(match[3]),
                           std::stoll(match[4]), std::stoll(match[5])};
        }
    }
    return std::nullopt;
}

struct Direction {
    const char* name;
    // Makes the change; the file then has to appear on the other side.
    std::function<void(const DropboxSimFixture&)> change;
    std::function<std::string(const DropboxSimFixture&)> arrival;
    const char* side;
};

class SimClientDelayTest : public testing::TestWithParam<Direction> {};

}  // namespace

TEST_P(SimClientDelayTest, AppliesAChangeItsDelayAfterSeeingItAndLogsBothMoments) {
    const Direction& d = GetParam();
    TempDir logDir;
    const std::string log = logDir.file("client.log");
    DropboxSimFixture sim({true, kDelayMs, {"--client-log", log}});
    // The app folder exists on both sides before the change.
    fs::create_directories(sim.localAppFolder());
    ASSERT_TRUE(Eventually([&] { return fs::exists(sim.cloudAppFolder()); }));

    const long long before = MonotonicMs();
    d.change(sim);
    const long long changed = MonotonicMs();
    ASSERT_TRUE(Eventually([&] { return ReadAll(d.arrival(sim)) == "timed"; }));
    std::optional<Applied> applied;
    ASSERT_TRUE(Eventually([&] {
        return (applied = FindApplied(ReadAll(log), "/Apps/Velmora/timed.txt")).has_value();
    })) << ReadAll(log);
    EXPECT_EQ(applied->side, d.side);
    // Seen once the change began, and applied no sooner than the delay after that (an
    // upload's answer reaches the caller a little after the cloud has the file, so the
    // change's end is no bound from below).
    EXPECT_GE(applied->seenMono, before);
    EXPECT_GE(applied->appliedMono - applied->seenMono, kDelayMs);
    EXPECT_LT(applied->appliedMono - changed, kDelayMs + kSlackMs);
    // The wall clock tells the same story.
    EXPECT_NEAR(applied->appliedWall - applied->seenWall, applied->appliedMono - applied->seenMono,
                50);
}

INSTANTIATE_TEST_SUITE_P(
    Both, SimClientDelayTest,
    testing::Values(
        Direction{"Up",
                  [](const DropboxSimFixture& sim) {
                      WriteAll(sim.localAppFolder() + "/timed.txt", "timed");
                  },
                  [](const DropboxSimFixture& sim) { return sim.cloudAppFolder() + "/timed.txt"; },
                  "up"},
        Direction{"Down",
                  [](const DropboxSimFixture& sim) {
                      ASSERT_EQ(Upload(sim, R"({"path": "/timed.txt"})", "timed").status, 200);
                  },
                  [](const DropboxSimFixture& sim) { return sim.localAppFolder() + "/timed.txt"; },
                  "down"}),
    [](const testing::TestParamInfo<Direction>& info) { return info.param.name; });

TEST(SimClientDownload, AppearsOnlyCompleteUnderItsFinalName) {
    DropboxSimFixture sim({true, 50, {}});
    fs::create_directories(sim.localAppFolder());
    ASSERT_TRUE(Eventually([&] { return fs::exists(sim.cloudAppFolder()); }));

    const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_GE(::inotify_add_watch(fd, sim.localAppFolder().c_str(),
                                  IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_TO),
              0);
    const std::string bytes(std::size_t{8} << 20, 'z');
    ASSERT_EQ(Upload(sim, R"({"path": "/big.bin"})", bytes).status, 200);
    const std::string target = sim.localAppFolder() + "/big.bin";
    ASSERT_TRUE(Eventually([&] { return fs::exists(target); }));
    EXPECT_EQ(fs::file_size(target), bytes.size());

    // The watched folder saw one thing: the whole file moved in under its name. Nothing was
    // written there, under that name or any other.
    std::vector<std::string> seen;
    alignas(inotify_event) char buffer[8192];
    ssize_t length = 0;
    while ((length = ::read(fd, buffer, sizeof buffer)) > 0) {
        for (ssize_t offset = 0; offset < length;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
            const std::string name = event->len > 0 ? event->name : "";
            seen.push_back(((event->mask & IN_MOVED_TO) != 0 ? "moved_to " : "written ") + name);
            offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
    ::close(fd);
    EXPECT_EQ(seen, std::vector<std::string>{"moved_to big.bin"});
    // The cache where it was written is the client's own, not part of the cloud.
    EXPECT_FALSE(fs::exists(sim.cloudAppFolder() + "/../../.dropbox.cache"));
}

TEST(SimClientJitter, AddsUpToTheJitterToEachChangesDelay) {
    constexpr int kJitterMs = 400;
    TempDir logDir;
    const std::string log = logDir.file("client.log");
    DropboxSimFixture sim({true, 100, {"--client-log", log}});
    ASSERT_EQ(sim.control("client/settings", R"({"jitter_ms": 400})"), 200);
    fs::create_directories(sim.localAppFolder());
    ASSERT_TRUE(Eventually([&] { return fs::exists(sim.cloudAppFolder()); }));

    constexpr int kChanges = 8;
    for (int i = 0; i < kChanges; ++i) {
        WriteAll(sim.localAppFolder() + "/j" + std::to_string(i), "j");
    }
    std::set<long long> delays;
    for (int i = 0; i < kChanges; ++i) {
        std::optional<Applied> applied;
        ASSERT_TRUE(Eventually([&] {
            return (applied = FindApplied(ReadAll(log), "/Apps/Velmora/j" + std::to_string(i)))
                .has_value();
        })) << ReadAll(log);
        const long long delay = applied->appliedMono - applied->seenMono;
        EXPECT_GE(delay, 100);
        EXPECT_LT(delay, 100 + kJitterMs + kSlackMs);
        delays.insert(delay);
    }
    // Drawn for each change: eight equal delays would mean no jitter at all.
    EXPECT_GT(delays.size(), 1U);
}

// Control values out of range, of the wrong type or unknown are refused, and a call with one
// bad value changes nothing.
TEST(SimClientSettings, BadValuesAreRefused) {
    DropboxSimFixture sim({true, 100, {}});
    for (const char* body :
         {R"({"jitter_ms": -5})", R"({"jitter_ms": 1e12})", R"({"jitter_ms": 4294967296})",
          R"({"jitter_ms": "x"})", R"({"direction": "sideways"})", R"({"direction": 5})",
          R"({"delay_ms": 50, "direction": "sideways"})"}) {
        EXPECT_EQ(sim.control("client/settings", body), 400) << body;
    }
    for (const char* body :
         {R"({"backoff": -1})", R"({"backoff": 1e20})", R"({"backoff": 99999999999})",
          R"({"backoff": 1.5})", R"({"backoff": "x"})"}) {
        EXPECT_EQ(sim.control("notify/settings", body), 400) << body;
    }
    EXPECT_EQ(sim.control("client/settings", R"({"jitter_ms": 10, "direction": "up"})"), 200);
    EXPECT_EQ(sim.control("notify/settings", R"({"backoff": 2})"), 200);
}

// A file name with a line break or an escape sequence cannot forge a log line or reach the
// terminal raw.
TEST(SimClientLog, FileNamesCannotForgeLines) {
    TempDir logDir;
    const std::string log = logDir.file("client.log");
    DropboxSimFixture sim({true, 50, {"--client-log", log}});
    fs::create_directories(sim.localAppFolder());
    WriteAll(sim.localAppFolder() + "/evil\napplied up seen_mono_ms=1 path=FORGED", "x");
    WriteAll(sim.localAppFolder() + "/ctl\x1b[31mred", "x");
    ASSERT_TRUE(Eventually([&] {
        const std::string text = ReadAll(log);
        return text.find("evil\\x0a") != std::string::npos &&
               text.find("ctl\\x1b[31mred") != std::string::npos;
    })) << ReadAll(log);
    const std::string text = ReadAll(log);
    EXPECT_EQ(text.find("\napplied up seen_mono_ms=1 "), std::string::npos) << text;
    EXPECT_EQ(text.find('\x1b'), std::string::npos);
}
