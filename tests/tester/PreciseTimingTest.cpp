// Precise timing on the real clock against dropbox-sim: the simulator's client carries the
// new local items up, and the test itself plays the client for the rest, so it knows
// exactly when each change reached the other side and how.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "common/Error.h"
#include "common/Text.h"
#include "dropbox/Dropbox.h"
#include "tester/DropboxTest.h"
#include "tests/support/DropboxSimFixture.h"

using namespace testing_support;
namespace fs = std::filesystem;

namespace {

constexpr auto kDeleteDelay = std::chrono::milliseconds(150);
constexpr auto kPartialAt = std::chrono::milliseconds(100);
constexpr auto kCompleteAt = std::chrono::milliseconds(400);

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class PreciseTimingTest : public testing::Test {
  protected:
    PreciseTimingTest() {
        fs::create_directories(_sim.localAppFolder());
        _test.setPreciseTiming(true);
        _test.transcriptChanged.connect([this] { onLine(); });
    }
    ~PreciseTimingTest() override {
        if (_client.joinable()) {
            _client.join();
        }
    }

    // The last line's text, after its time stamp.
    std::string lastLine() const {
        const std::string& text = _test.transcript();
        const std::size_t start = text.rfind('\n', text.size() - 2);
        return text.substr(start == std::string::npos ? 22 : start + 23,
                           text.size() - (start == std::string::npos ? 22 : start + 23) - 1);
    }
    // Plays the client for the changes made in the cloud.
    void onLine() {
        const std::string line = lastLine();
        const std::string deleting = "Waiting for Dropbox to delete the file from \"";
        const std::string downloading = "Waiting for Dropbox to download the file to \"";
        const std::string cloudShown = deleting + "/Apps/Velmora/";
        if (line.rfind(cloudShown, 0) == 0) {
            // The file this computer deleted may not have reached the simulator's client
            // yet (the engine deletes it the moment it appears): the cloud side is deleted
            // through the API, as the client would.
            const std::string cloudPath =
                line.substr(cloudShown.size() - 1, line.size() - 4 - cloudShown.size() + 1);
            const std::string token = _sim.token();
            startClient([cloudPath, token] {
                std::this_thread::sleep_for(kDeleteDelay);
                try {
                    Dropbox::deletePath(token, cloudPath);
                } catch (const Brisvane::Error&) {  // NOLINT(bugprone-empty-catch)
                    // The simulator's client was quicker.
                }
            });
        } else if (line.rfind(deleting, 0) == 0) {
            const std::string local =
                line.substr(deleting.size(), line.size() - 4 - deleting.size());
            startClient([local] {
                std::this_thread::sleep_for(kDeleteDelay);
                fs::remove(local);
            });
        } else if (line.rfind(downloading, 0) == 0) {
            const std::string local =
                line.substr(downloading.size(), line.size() - 4 - downloading.size());
            const std::string cloud =
                _sim.cloudAppFolder() + local.substr(_sim.localAppFolder().size());
            startClient([this, local, cloud] {
                const std::string bytes = ReadFile(cloud);
                // First a partial file (or a FIFO) under the final name, then the whole file
                // renamed into place: only the second is the download.
                std::this_thread::sleep_for(kPartialAt);
                if (_fifoFirst) {
                    ::mkfifo(local.c_str(), 0600);
                } else {
                    std::ofstream(local, std::ios::binary) << bytes.substr(0, 4);
                }
                std::this_thread::sleep_for(kCompleteAt - kPartialAt);
                std::ofstream(local + ".part", std::ios::binary) << bytes;
                fs::rename(local + ".part", local);
            });
        }
    }
    void startClient(std::function<void()> act) {
        if (_client.joinable()) {
            _client.join();
        }
        _client = std::thread(std::move(act));
    }

    // The simulator's client carries local changes up only, within 100 ms.
    DropboxSimFixture _sim{{true, 100, {"--client-direction", "up"}}};
    DropboxTest _test{_sim.localFolder(), _sim.token()};
    std::thread _client;
    std::atomic<bool> _interrupted{false};
    bool _fifoFirst = false;
};

TEST_F(PreciseTimingTest, DownloadsAndDeletionsAreTimedFromTheChangeToWhatTheFolderShows) {
    _test.run(&_interrupted);
    ASSERT_EQ(_test.results().size(), 5U) << _test.transcript();
    for (const TestResult& result : _test.results()) {
        EXPECT_EQ(result.outcome, Outcome::Passed) << result.name << "\n" << _test.transcript();
    }
    const double deleted = _test.results()[2].seconds;
    const double downloaded = _test.results()[3].seconds;
    // Never before the change was made; well inside a second more on a loaded machine.
    EXPECT_GE(deleted, 0.15);
    EXPECT_LT(deleted, 1.5);
    // The partial file at 0.1 s is not the download; the complete one at 0.4 s is.
    EXPECT_GE(downloaded, 0.4);
    EXPECT_LT(downloaded, 1.75);
    // Three decimals in the transcript.
    EXPECT_NE(_test.transcript().find("The \"Download File\" test completed successfully in " +
                                      FormatDouble(downloaded, 3) + " seconds."),
              std::string::npos)
        << _test.transcript();
}

// A FIFO where the download lands is not read (the read would block the run for ever) and
// is not the download.
TEST_F(PreciseTimingTest, AFifoUnderTheFinalNameIsNotTheDownload) {
    _fifoFirst = true;
    _test.run(&_interrupted);
    ASSERT_EQ(_test.results().size(), 5U) << _test.transcript();
    EXPECT_EQ(_test.results()[3].outcome, Outcome::Passed) << _test.transcript();
    EXPECT_GE(_test.results()[3].seconds, 0.4);
}

// The simulator's client carries every change both ways, 300 ms after it sees it.
class PreciseSyncTest : public testing::Test {
  protected:
    PreciseSyncTest() {
        for (int i = 0; i < 100 && !fs::exists(_sim.localAppFolder()); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        _test.setPreciseTiming(true);
    }
    std::size_t linesStartingWith(const std::string& start) const {
        std::size_t count = 0;
        for (std::size_t at = _test.transcript().find("] " + start); at != std::string::npos;
             at = _test.transcript().find("] " + start, at + 1)) {
            ++count;
        }
        return count;
    }
    void expectAllPassedAboutTheDelay() const {
        ASSERT_EQ(_test.results().size(), 5U) << _test.transcript();
        for (const TestResult& result : _test.results()) {
            EXPECT_EQ(result.outcome, Outcome::Passed) << result.name << "\n" << _test.transcript();
            // About the client's delay: it may see a change a moment before the API's answer
            // reaches the engine (on a loaded machine, tens of milliseconds), and the upper
            // slack is for a loaded machine too; the benchmark measures the real error.
            EXPECT_GE(result.seconds, 0.2) << result.name;
            EXPECT_LT(result.seconds, 1.8) << result.name;
        }
    }

    DropboxSimFixture _sim{{true, 300, {}}};
    DropboxTest _test{_sim.localFolder(), _sim.token()};
    std::atomic<bool> _interrupted{false};
};

TEST_F(PreciseSyncTest, EachDurationIsTheTimeTheClientTook) {
    _test.run(&_interrupted);
    expectAllPassedAboutTheDelay();
    EXPECT_EQ(linesStartingWith("The cloud's changes cannot be followed"), 0U);
}

TEST_F(PreciseSyncTest, AFailingLongPollFallsBackToCheckingWithOneLine) {
    ASSERT_EQ(_sim.control("fault", R"({"route": "/2/files/list_folder/longpoll", "status": 503,
        "count": 1000})"),
              200);
    _test.run(&_interrupted);
    expectAllPassedAboutTheDelay();
    EXPECT_EQ(linesStartingWith("The cloud's changes cannot be followed (HTTP status 503); "
                                "checking the cloud four times a second instead."),
              1U)
        << _test.transcript();
}

// A notify host that never answers, or a list of changes that never ends, is not the
// client's failure: the waits fall back to checking the cloud and judge the client.
TEST_F(PreciseSyncTest, AStalledLongPollOrEndlessChangesFallBackToChecking) {
    struct Case {
        const char* fault;
        const char* reason;
    };
    const Case cases[] = {
        {R"({"route": "/2/files/list_folder/longpoll", "stall_ms": 45000, "count": 1})",
         "The cloud's changes cannot be followed ("},
        {R"({"route": "/2/files/list_folder/continue", "status": 200, "count": 100000,
             "body": "{\"entries\": [], \"cursor\": \"00\", \"has_more\": true}"})",
         "The cloud's changes cannot be followed (the list of changes does not end)"},
    };
    for (const Case& c : cases) {
        DropboxSimFixture sim({true, 300, {}});
        for (int i = 0; i < 100 && !fs::exists(sim.localAppFolder()); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ASSERT_EQ(sim.control("fault", c.fault), 200) << c.fault;
        DropboxTest test(sim.localFolder(), sim.token());
        test.setPreciseTiming(true);
        std::atomic<bool> interrupted{false};
        test.run(&interrupted);
        ASSERT_EQ(test.results().size(), 5U) << c.fault << "\n" << test.transcript();
        for (const TestResult& result : test.results()) {
            EXPECT_EQ(result.outcome, Outcome::Passed) << result.name << "\n" << test.transcript();
        }
        EXPECT_NE(test.transcript().find(c.reason), std::string::npos) << test.transcript();
    }
}

TEST_F(PreciseSyncTest, InterruptDuringALongPollEndsTheWaitAtOnce) {
    ASSERT_EQ(_sim.control("client/pause"), 200);
    std::chrono::steady_clock::time_point interruptedAt;
    std::thread interrupter;
    _test.transcriptChanged.connect([&] {
        if (_test.transcript().find("Waiting for Dropbox to upload the folder") !=
                std::string::npos &&
            !interrupter.joinable()) {
            interrupter = std::thread([&] {
                std::this_thread::sleep_for(std::chrono::seconds(1));  // inside the long poll
                interruptedAt = std::chrono::steady_clock::now();
                _interrupted = true;
            });
        }
    });
    _test.run(&_interrupted);
    const auto end = std::chrono::steady_clock::now();
    ASSERT_TRUE(interrupter.joinable());
    interrupter.join();
    EXPECT_LT(end - interruptedAt, std::chrono::seconds(1));
    EXPECT_NE(_test.transcript().find("The \"Upload Folder\" test was interrupted."),
              std::string::npos)
        << _test.transcript();
}

TEST_F(PreciseSyncTest, AClientThatNeverSyncsStillTimesOutAfterAMinute) {
    ASSERT_EQ(_sim.control("client/pause"), 200);
    _test.run(&_interrupted);
    ASSERT_EQ(_test.results().size(), 1U) << _test.transcript();
    EXPECT_EQ(_test.results()[0].outcome, Outcome::Failed);
    EXPECT_GE(_test.results()[0].seconds, 60.0);
    EXPECT_LT(_test.results()[0].seconds, 62.0);
    EXPECT_NE(_test.transcript().find("The \"Upload Folder\" test failed: Timeout."),
              std::string::npos);
}

}  // namespace
