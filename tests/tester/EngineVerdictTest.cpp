// Runs that end for reasons that say nothing about the Dropbox client: Dropbox refusing the
// access token, a cloud that cannot be seen at all, another run on the same folder, an
// interruption while the server stalls. None of them may read as a failed test.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "common/Text.h"
#include "tester/FolderLock.h"
#include "tests/tester/EngineFixture.h"

namespace fs = std::filesystem;

namespace {

// One way a run can be cut short. The trouble is armed at once or when the result named by after
// is recorded; the run must then end on line, with only results recorded, all of them passed.
struct AbortCase {
    const char* name;
    const char* after;    // the result after which the trouble starts; "" before the run
    const char* control;  // "token/expire" (the fixture's token) or "fault"
    const char* fault;    // the fault's JSON
    const char* line;     // the line that ends the run (its start, for libcurl's texts)
    std::vector<std::string> results;  // the tests recorded before it
};

// The ServerErrorOnEveryCheck row arms after Delete Cloud File but still expects Download File
// among the results. Only the dropped-connection line is a bare start, because libcurl writes the
// rest.
const AbortCase kAbortCases[] = {
    {"TokenRefusedFromTheStart",
     "",
     "token/expire",
     "",
     "Dropbox refused the access token (expired_access_token).",
     {}},
    {"TokenRefusedDuringACloudDelete",
     "Upload File",
     "token/expire",
     "",
     "Dropbox refused the access token (expired_access_token).",
     {"Upload Folder", "Upload File"}},
    {"TokenRefusedDuringAnUpload",
     "Delete Cloud File",
     "token/expire",
     "",
     "Dropbox refused the access token (expired_access_token).",
     {"Upload Folder", "Upload File", "Delete Cloud File"}},
    // The 400 for a malformed Authorization header quotes the token: it is never shown.
    {"MalformedTokenAnswer",
     "",
     "fault",
     R"({"route": "/2/files/get_metadata", "status": 400, "count": 1000,
         "content_type": "text/plain",
         "body": "Error in call to API function \"files/get_metadata\": Invalid authorization value in HTTP header \"Authorization\": \"Bearer SECRET-TOKEN\".  Expecting \"Bearer <oauth2-access-token>\"."})",
     "Dropbox refused the access token (malformed).",
     {}},
    {"RateLimitedEveryCheck",
     "",
     "fault",
     R"({"route": "/2/files/get_metadata", "status": 429, "retry_after": 1, "count": 100000,
         "body": "{\"error_summary\": \"too_many_requests/..\", \"error\": {\"reason\": {\".tag\": \"too_many_requests\"}}}"})",
     "The cloud could not be reached during the wait (too_many_requests/..).",
     {}},
    {"ServerErrorOnEveryCheck",
     "Delete Cloud File",
     "fault",
     R"({"route": "/2/files/get_metadata", "status": 503, "count": 100000, "body": ""})",
     "The cloud could not be reached during the wait (HTTP status 503).",
     {"Upload Folder", "Upload File", "Delete Cloud File", "Download File"}},
    {"DroppedConnectionOnEveryCheck",
     "",
     "fault",
     R"({"route": "/2/files/get_metadata", "drop": true, "count": 100000})",
     "The cloud could not be reached during the wait (",
     {}},
};

// Found by gtest through argument-dependent lookup, so a failing case is printed by its name
// instead of as raw struct bytes.
void PrintTo(const AbortCase& c, std::ostream* out) {
    *out << c.name;
}

class EngineAbortTest : public EngineTest, public testing::WithParamInterface<AbortCase> {
  protected:
    // A fatal assertion here returns only from arm, not from the test, so a refused control call
    // still lets run() go ahead.
    void arm() {
        const AbortCase& c = GetParam();
        // Wrapping control in std::string makes == compare text; two const char* would compare
        // pointers. The token/expire body names the fixture's current token; any other control
        // sends the row's fault JSON.
        const std::string body = std::string(c.control) == "token/expire"
                                     ? R"({"token": ")" + _sim.token() + "\"}"
                                     : std::string(c.fault);
        ASSERT_EQ(_sim.control(c.control, body), 200);
    }
};

TEST_P(EngineAbortTest, EndsTheRunAsNotCarriedOutWithOneLine) {
    const AbortCase& c = GetParam();
    // An empty after arms the trouble before the run, as in TokenRefusedFromTheStart, whose run
    // records no results.
    if (*c.after == '\0') {
        arm();
    } else {
        // c is taken by reference; it stays valid because GetParam's case outlives run(). For
        // TokenRefusedDuringACloudDelete the token expires right after Upload File, so the results
        // stop at Upload Folder and Upload File.
        onResult = [this, &c](const TestResult& result) {
            if (result.name == c.after) {
                arm();
            }
        };
    }
    run();
    const std::vector<std::string> messages = lines();
    // The guard keeps size() - 3 from wrapping around on a short transcript.
    ASSERT_GE(messages.size(), 3U);
    // The run must end with three lines: the reason, "Unable to run tests." and "===== Done
    // =====".
    const std::string& ending = messages[messages.size() - 3];
    // rfind(x, 0) == 0 is a prefix test, which lets the libcurl row's varying tail pass.
    EXPECT_EQ(ending.rfind(c.line, 0), 0U) << _test.transcript();
    EXPECT_EQ(messages[messages.size() - 2], "Unable to run tests.");
    EXPECT_EQ(messages.back(), "===== Done =====");
    EXPECT_EQ(_resultNames, c.results);
    // An aborted run is not a failed test: every test recorded before the trouble must still read
    // as passed.
    for (const TestResult& result : _test.results()) {
        EXPECT_EQ(result.outcome, Outcome::Passed) << result.name;
    }
    EXPECT_EQ(_test.transcript().find("test failed"), std::string::npos) << _test.transcript();
    // The MalformedTokenAnswer body quotes SECRET-TOKEN; the token must not reach the transcript
    // in any form.
    EXPECT_EQ(_test.transcript().find("SECRET-TOKEN"), std::string::npos);
    // problem() has no full stop; the ending line is exactly problem() plus ".".
    EXPECT_EQ(_test.problem() + ".", ending);
    EXPECT_EQ(_runFailed, 1);
}

// The generator names each instance after its row, for example
// Causes/EngineAbortTest.EndsTheRunAsNotCarriedOutWithOneLine/RateLimitedEveryCheck; gtest needs
// these names unique.
INSTANTIATE_TEST_SUITE_P(Causes, EngineAbortTest, testing::ValuesIn(kAbortCases),
                         [](const testing::TestParamInfo<AbortCase>& info) {
                             return std::string(info.param.name);
                         });

// A token from the refresh flow that expires during the run.
struct RefreshCase {
    const char* name;
    const char* freshToken;  // what the refresher returns; "known:" registers it first
    const char* ending;      // the line before "Tests completed"/"Unable to run tests."
    // True when all five tests should pass after the refresh; false when the run must stop after
    // Upload File.
    bool carriedOut;
};

// In FreshTokenCarriesOn the simulator is told of the token first, so it is accepted; in
// FreshTokenRefusedToo it never is, and in NoFreshToken the refresher returns an empty string.
const RefreshCase kRefreshCases[] = {
    {"FreshTokenCarriesOn", "known:sl.fresh-token-for-the-rest-of-the-run-0123456789", "", true},
    {"NoFreshToken", "",
     "Dropbox refused the access token (expired_access_token) and no fresh one could be had.",
     false},
    {"FreshTokenRefusedToo", "sl.unknown-token-that-the-simulator-never-issued-0123",
     "Dropbox refused the refreshed access token (invalid_access_token).", false},
};

void PrintTo(const RefreshCase& c, std::ostream* out) {
    *out << c.name;
}

class EngineRefreshTest : public EngineTest, public testing::WithParamInterface<RefreshCase> {};

TEST_P(EngineRefreshTest, AnExpiredTokenIsRefreshedOnce) {
    const RefreshCase& c = GetParam();
    std::string fresh = c.freshToken;
    if (fresh.rfind("known:", 0) == 0) {
        // 6 is the length of "known:", so only the token itself is registered and handed out.
        fresh = fresh.substr(6);
        ASSERT_EQ(_sim.control("token/add", R"({"token": ")" + fresh + "\"}"), 200);
    }
    int refreshes = 0;
    // Captures fresh and refreshes by reference; the count shows how often the engine asked for a
    // token.
    _test.setAccessTokenRefresher([&] {
        ++refreshes;
        return fresh;
    });
    // Expires the token right after Upload File, so the refresh happens in the middle of the run.
    onResult = [this](const TestResult& result) {
        if (result.name == "Upload File") {
            ASSERT_EQ(_sim.control("token/expire", R"({"token": ")" + _sim.token() + "\"}"), 200);
        }
    };
    run();
    // One refresh in every case: a refused or missing fresh token is not asked for again.
    EXPECT_EQ(refreshes, 1);
    const std::vector<std::string> messages = lines();
    if (c.carriedOut) {
        EXPECT_EQ(
            std::count(messages.begin(), messages.end(), "The access token has been refreshed."),
            1);
        ASSERT_EQ(_test.results().size(), 5U);
        for (const TestResult& result : _test.results()) {
            EXPECT_EQ(result.outcome, Outcome::Passed) << result.name;
        }
        EXPECT_EQ(_runFailed, 0);
        EXPECT_TRUE(_test.problem().empty());
    } else {
        ASSERT_GE(messages.size(), 3U);
        EXPECT_EQ(messages[messages.size() - 3], c.ending);
        // The run stops after the two tests recorded before the token expired.
        EXPECT_EQ(_resultNames, (std::vector<std::string>{"Upload Folder", "Upload File"}));
        EXPECT_EQ(_runFailed, 1);
    }
}

INSTANTIATE_TEST_SUITE_P(Refresh, EngineRefreshTest, testing::ValuesIn(kRefreshCases),
                         [](const testing::TestParamInfo<RefreshCase>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(EngineTest, AnotherRunOnTheFolderIsWaitedForThenReported) {
    FolderLock other;
    ASSERT_TRUE(other.tryLock(_sim.localFolder()));
    // Clears the simulator's request log, so metadataRequests() below counts only what this run
    // sent.
    _sim.control("requests/clear");
    run();
    EXPECT_EQ(lines(),
              (std::vector<std::string>{
                  "===== Started =====", "Waiting for another run on this Dropbox folder to end...",
                  "Unable to initialize the test: Another run is testing this Dropbox "
                  "folder; try again when it has ended",
                  "Unable to run tests.", "===== Done ====="}));
    EXPECT_EQ(_test.problem(),
              "Another run is testing this Dropbox folder; try again when it has ended");
    // Waiting for the lock comes before any get_metadata request or local test folder.
    EXPECT_EQ(metadataRequests(), 0);
    EXPECT_FALSE(fs::exists(_sim.localAppFolder() + "/" + folderName()));
    // Waited about ten seconds, in half-second steps.
    EXPECT_GE(_clock.sleeps.size(), 20U);
    EXPECT_LE(_clock.sleeps.size(), 22U);
}

TEST_F(EngineTest, ARunStartsOnceTheOtherRunOnTheFolderHasEnded) {
    // Held through a pointer so the hook can give the lock up in the middle of the run.
    auto other = std::make_unique<FolderLock>();
    ASSERT_TRUE(other->tryLock(_sim.localFolder()));
    const auto sync = _clock.afterSleep;
    // sync is captured by value because _clock.afterSleep is replaced here; calling the hook
    // through _clock would call this lambda again.
    _clock.afterSleep = [&, sync] {
        other.reset();  // the other run ends during the first half-second
        sync();
    };
    run();
    ASSERT_EQ(_test.results().size(), 5U);
    EXPECT_EQ(_runFailed, 0);
    // The lock is given back when the run ends.
    FolderLock next;
    EXPECT_TRUE(next.tryLock(_sim.localFolder()));
}

TEST_F(EngineTest, TwoRunsInTheSameSecondGetTheirOwnFolders) {
    // Both runs use the same clock. The expected prefix fixes only the minute, so the names must
    // differ without this test fixing how.
    DropboxTest first(_sim.localFolder(), _sim.token(), &_clock);
    DropboxTest second(_sim.localFolder(), _sim.token(), &_clock);
    first.run(&_interrupted);
    second.run(&_interrupted);
    EXPECT_NE(first.testFolderName(), second.testFolderName());
    EXPECT_EQ(first.testFolderName().rfind("Test_2027-01-15_08-00-", 0), 0U);
    EXPECT_EQ(first.results().size(), 5U);
    EXPECT_EQ(second.results().size(), 5U);
}

// After an interruption the tidy-up has a few seconds, whatever the server does.
TEST_F(EngineTest, InterruptedRunEndsSoonWhenTheServerStallsTheTidyUp) {
    // A default time_point stands for "not yet interrupted".
    std::chrono::steady_clock::time_point interruptedAt;
    onResult = [&](const TestResult& result) {
        if (result.name == "Delete Cloud File") {
            // After Delete Cloud File, get_metadata is stalled 15 s for ten requests, and the
            // fixture is asked to interrupt after three more sleeps.
            ASSERT_EQ(_sim.control("fault", R"({"route": "/2/files/get_metadata",
                "stall_ms": 15000, "count": 10})"),
                      200);
            _interruptAfterSleeps = 3;
        }
    };
    const auto sync = _clock.afterSleep;
    // Records the real time at the first sleep that follows the interruption.
    _clock.afterSleep = [&, sync] {
        sync();
        if (_interrupted && interruptedAt == std::chrono::steady_clock::time_point()) {
            interruptedAt = std::chrono::steady_clock::now();
        }
    };
    run();
    const auto end = std::chrono::steady_clock::now();
    // The tidy-up must end within 5 s of real time, though one stalled request alone would take 15
    // s.
    EXPECT_LT(end - interruptedAt, std::chrono::seconds(5));
    const std::vector<std::string> messages = lines();
    ASSERT_GE(messages.size(), 2U);
    // The line before the last reports the folder still in the cloud; only its start is fixed,
    // since the reason in brackets varies.
    EXPECT_EQ(messages[messages.size() - 2].rfind("Trouble removing the test folder: \"/Apps/"
                                                  "Velmora/" +
                                                      folderName() + "\" is still in the cloud (",
                                                  0),
              0U)
        << _test.transcript();
    // "Interrupted." must come directly before "Removing the test folder...": its index plus one
    // equals the other's index.
    EXPECT_EQ(std::find(messages.begin(), messages.end(), "Interrupted.") - messages.begin() + 1,
              std::find(messages.begin(), messages.end(), "Removing the test folder...") -
                  messages.begin());
}

}  // namespace
