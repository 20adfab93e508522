// The whole engine on a fake clock against dropbox-sim, whose client syncs only when the
// engine sleeps: each run takes a fraction of a second instead of half a minute.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <thread>

#include "common/Files.h"
#include "common/Text.h"
#include "tester/DropboxTest.h"
#include "tests/support/DropboxSimFixture.h"
#include "tests/support/ScopedEnv.h"
#include "tests/tester/EngineFixture.h"

using namespace testing_support;
namespace fs = std::filesystem;

TEST_F(EngineTest, FullPassRecordsFiveResultsAndTheExactTranscript) {
    run();
    // The temporary file's name has random digits; its form is checked, then it is used.
    const std::vector<std::string> actual = lines();
    // Index 20 is the temporary-file line of the Download File test; the size check keeps that
    // access in range.
    ASSERT_GT(actual.size(), 20U);
    // The name must sit in the TMP directory the fixture sets, with the fixed prefix and exactly
    // five digits.
    EXPECT_TRUE(
        std::regex_match(actual[20], std::regex("Creating temporary file \"" + _temp.path() +
                                                R"(/velmora_temp_\d{5}\.txt"\.\.\.)")))
        << actual[20];
    // The same folder on this computer and in the cloud: local steps name the local path, cloud
    // steps the cloud path.
    const std::string local = _sim.localAppFolder() + "/" + folderName();
    const std::string cloud = "/Apps/Velmora/" + folderName();
    // actual[20] is copied into the expected list, so the exact comparison passes whatever digits
    // the name got.
    const std::vector<std::string> expected = {
        "===== Started =====",
        "Running the \"Upload Folder\" test.",
        "Creating Dropbox folder \"" + local + "\" for testing...",
        "The folder has been created.",
        "Waiting for Dropbox to upload the folder to \"" + cloud + "\"...",
        "Dropbox has uploaded the folder to the cloud.",
        "The \"Upload Folder\" test completed successfully in 5.00 seconds.",
        "Running the \"Upload File\" test.",
        "Creating file \"" + local + "/new-local-file.txt\"...",
        "The file has been created.",
        "Waiting for Dropbox to upload the file to \"" + cloud + "/new-local-file.txt\"...",
        "Dropbox has uploaded the file to the cloud.",
        "The \"Upload File\" test completed successfully in 5.00 seconds.",
        "Running the \"Delete Cloud File\" test.",
        "Deleting file \"" + cloud + "/new-local-file.txt\" from the cloud...",
        "The file has been deleted from the cloud.",
        "Waiting for Dropbox to delete the file from \"" + local + "/new-local-file.txt\"...",
        "Dropbox has deleted the file from this computer.",
        "The \"Delete Cloud File\" test completed successfully in 5.00 seconds.",
        "Running the \"Download File\" test.",
        actual[20],
        "The temporary file has been created.",
        "Uploading the temporary file to \"" + cloud + "/new-cloud-file.txt\"...",
        "The file has been uploaded to the cloud.",
        "Waiting for Dropbox to download the file to \"" + local + "/new-cloud-file.txt\"...",
        "Dropbox has downloaded the file to this computer.",
        "The \"Download File\" test completed successfully in 5.00 seconds.",
        "Running the \"Delete Local File\" test.",
        "Deleting file \"" + local + "/new-cloud-file.txt\" from this computer...",
        "The file has been deleted from this computer.",
        "Waiting for Dropbox to delete the file from \"" + cloud + "/new-cloud-file.txt\"...",
        "Dropbox has deleted the file from the cloud.",
        "The \"Delete Local File\" test completed successfully in 5.00 seconds.",
        "Tests completed in 25.00 seconds.",
        "Removing the test folder...",
        "The test folder has been removed.",
        "===== Done =====",
    };
    EXPECT_EQ(actual, expected);
    // Asserted so that the indexing below stays in range.
    ASSERT_EQ(_test.results().size(), 5U);
    const char* names[] = {"Upload Folder", "Upload File", "Delete Cloud File", "Download File",
                           "Delete Local File"};
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(_test.results()[i].name, names[i]);
        EXPECT_EQ(_test.results()[i].outcome, Outcome::Passed);
        EXPECT_DOUBLE_EQ(_test.results()[i].seconds, 5.0);
    }
    EXPECT_EQ(_runFailed, 0);
    // The waits sleep in 500 ms steps of 50 ms slices; the removal ends with a 2 s pause.
    ASSERT_FALSE(_clock.sleeps.empty());
    EXPECT_EQ(_clock.sleeps.back(), (std::pair<int, int>(2000, 50)));
    for (std::size_t i = 0; i + 1 < _clock.sleeps.size(); ++i) {
        EXPECT_EQ(_clock.sleeps[i], (std::pair<int, int>(500, 50)));
    }
    // Five tests, each with one pause of ten steps, plus the removal's single pause: 5 × 10 + 1 =
    // 51.
    EXPECT_EQ(_clock.sleeps.size(), 5U * 10U + 1U);
    // Both copies of the test folder are gone once the run has removed it.
    EXPECT_FALSE(fs::exists(local));
    EXPECT_FALSE(fs::exists(_sim.cloudAppFolder() + "/" + folderName()));
    // The temporary file never outlives the test.
    EXPECT_TRUE(fs::is_empty(_temp.path()));
}

// The deadline counts whole wall-clock seconds from the start of the wait. The time lost after
// a 500 ms step comes out of the next step, so of a pause only its last step's overhead (and
// the check after it) pushes the later checks back.
struct TimeoutCase {
    const char* name;
    int startMs;     // milliseconds past the whole second when the run starts
    int overheadMs;  // clock time spent after each 500 ms step
    int checks;      // cloud checks made before giving up
    // The duration is checks × (5 s + overheadMs); for example 13 × 5.008 s = 65.104 s.
    double seconds;  // the failed test's recorded duration
};

class EngineTimeoutTest : public EngineTest, public testing::WithParamInterface<TimeoutCase> {};

// With syncing off, the folder never reaches the cloud. Upload Folder checks every 5 s until the
// deadline, and the run stops after this first test.
TEST_P(EngineTimeoutTest, UploadFolderTimingOutStopsTheRun) {
    const TimeoutCase& timeout = GetParam();
    // Starts the fake clock partway into a second, which moves where the whole-second boundaries
    // fall during the wait.
    _clock.now += timeout.startMs;
    // The fixture's afterSleep adds this after every 500 ms step.
    _stepOverheadMs = timeout.overheadMs;
    _syncing = false;
    // Empties the simulator's request log, so metadataRequests counts only this run's checks.
    _sim.control("requests/clear");
    run();
    const std::vector<std::string> messages = lines();
    ASSERT_GE(messages.size(), 4U);
    // A failure in the first test ends the run with no folder-removal lines, so the last three
    // lines follow the failure directly.
    EXPECT_EQ(messages[messages.size() - 3], "The \"Upload Folder\" test failed: Timeout.");
    EXPECT_EQ(messages[messages.size() - 2], "Unable to run tests.");
    EXPECT_EQ(messages.back(), "===== Done =====");
    ASSERT_EQ(_test.results().size(), 1U);
    EXPECT_EQ(_test.results()[0].outcome, Outcome::Failed);
    EXPECT_DOUBLE_EQ(_test.results()[0].seconds, timeout.seconds);
    // Each cloud check is one get_metadata request, so the request count equals the number of
    // checks.
    EXPECT_EQ(metadataRequests(), timeout.checks);
    // A run stopped by its first test counts as one that could not be run.
    EXPECT_EQ(_runFailed, 1);
    // The test folder stays when the run was not carried out.
    EXPECT_TRUE(fs::exists(_sim.localAppFolder() + "/" + folderName()));
}

// OnTheSecond: the 12th check lands at exactly 60 s and a 13th follows at 65 s.
// StepOverheadDoesNotAddUp: only 8 ms of each pause counts, giving 13 × 5.008 s.
// SlowChecksStillInside: the 12th check at 60.96 s is still in second 60, so a 13th follows.
// SlowChecksCrossTheSecond: the 12th check at 61.2 s is in second 61, so the wait gives up.
// LateInTheSecond: starting 900 ms in, the 12th check at 60.12 s elapsed falls at clock second 61.
INSTANTIATE_TEST_SUITE_P(Deadline, EngineTimeoutTest,
                         testing::Values(TimeoutCase{"OnTheSecond", 0, 0, 13, 65.0},
                                         TimeoutCase{"StepOverheadDoesNotAddUp", 0, 8, 13, 65.104},
                                         TimeoutCase{"SlowChecksStillInside", 0, 80, 13, 66.04},
                                         TimeoutCase{"SlowChecksCrossTheSecond", 0, 100, 12, 61.2},
                                         TimeoutCase{"LateInTheSecond", 900, 10, 12, 60.12}),
                         [](const testing::TestParamInfo<TimeoutCase>& info) {
                             // Each instance is named after its case, so a failure shows which
                             // timing broke.
                             return info.param.name;
                         });

TEST_F(EngineTest, FailedUploadFileMakesDeleteCloudFileNotApplicable) {
    // After the first result the client only carries changes down, so Upload File's local file
    // never reaches the cloud.
    onResult = [this](const TestResult& result) {
        if (result.name == "Upload Folder") {
            _sim.control("client/settings", R"({"direction": "down"})");
        }
    };
    run();
    const std::vector<std::string> messages = lines();
    // The failure line is located, and the two lines after it are checked.
    const auto at =
        std::find(messages.begin(), messages.end(), "The \"Upload File\" test failed: Timeout.");
    ASSERT_NE(at, messages.end());
    // Nothing was uploaded, so there is nothing in the cloud to delete and the test is skipped.
    EXPECT_EQ(*(at + 1),
              "Since no file could be uploaded, the \"Delete Cloud File\" test cannot be run.");
    EXPECT_EQ(*(at + 2), "Running the \"Download File\" test.");
    ASSERT_EQ(_test.results().size(), 5U);
    // Download File still passes with the client carrying changes down. Delete Local File fails
    // because, with the client set to down, the local deletion does not reach the cloud.
    const Outcome outcomes[] = {Outcome::Passed, Outcome::Failed, Outcome::NotJudged,
                                Outcome::Passed, Outcome::Failed};
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(_test.results()[i].outcome, outcomes[i]) << _test.results()[i].name;
    }
    // A skipped test records zero seconds.
    EXPECT_DOUBLE_EQ(_test.results()[2].seconds, 0.0);
    // Failed tests do not make the run itself fail.
    EXPECT_EQ(_runFailed, 0);
}

TEST_F(EngineTest, InconclusiveDownloadSkipsDeleteLocalFileAndRemovesTheTemporaryFile) {
    // A 400 is not retried, and its plain-text body becomes the message. Download File is then
    // judged neither way, and Delete Local File, which needs the downloaded file, is skipped.
    ASSERT_EQ(_sim.control("fault", R"({"route": "/2/files/upload", "status": 400,
        "body": "boom", "content_type": "text/plain"})"),
              200);
    run();
    const std::vector<std::string> messages = lines();
    const auto at = std::find(messages.begin(), messages.end(),
                              "Trouble uploading the file to the cloud: boom");
    ASSERT_NE(at, messages.end());
    EXPECT_EQ(*(at + 1), "The \"Download File\" test was inconclusive.");
    EXPECT_EQ(*(at + 2), "Since no file could be downloaded, the file-delete test cannot be run.");
    ASSERT_EQ(_test.results().size(), 5U);
    EXPECT_EQ(_test.results()[3].outcome, Outcome::NotJudged);
    EXPECT_EQ(_test.results()[4].outcome, Outcome::NotJudged);
    EXPECT_DOUBLE_EQ(_test.results()[4].seconds, 0.0);
    // The temporary file is removed even though its upload failed.
    EXPECT_TRUE(fs::is_empty(_temp.path()));
}

TEST_F(EngineTest, InterruptionBeforeTheFirstTest) {
    // With the flag already set, no test starts and no folder-removal lines appear.
    _interrupted = true;
    run();
    EXPECT_EQ(lines(), (std::vector<std::string>{"===== Started =====", "Interrupted.",
                                                 "Unable to run tests.", "===== Done ====="}));
    EXPECT_TRUE(_test.results().empty());
    EXPECT_EQ(_runFailed, 1);
}

TEST_F(EngineTest, InterruptionDuringAWaitEndsTheRunWithoutThatResult) {
    // The fixture's afterSleep counts _interruptAfterSleeps down. Set at the Delete Cloud File
    // result, it raises the flag after the third step of the next wait and records how many sleeps
    // had been made by then.
    onResult = [this](const TestResult& result) {
        if (result.name == "Delete Cloud File") {
            _interruptAfterSleeps = 3;  // three steps into the download's first pause
        }
    };
    run();
    const std::vector<std::string> messages = lines();
    const auto at =
        std::find(messages.begin(), messages.end(), "The \"Download File\" test was interrupted.");
    ASSERT_NE(at, messages.end());
    // The run did not complete its tests, so it does not say so; it still tidies up.
    EXPECT_EQ(std::vector<std::string>(at + 1, messages.end()),
              (std::vector<std::string>{"Interrupted.", "Removing the test folder...",
                                        "The test folder has been removed.", "===== Done ====="}));
    // Tests had started, so the test folder is still removed from both sides.
    EXPECT_FALSE(fs::exists(_sim.localAppFolder() + "/" + folderName()));
    EXPECT_EQ(_resultNames,
              (std::vector<std::string>{"Upload Folder", "Upload File", "Delete Cloud File"}));
    // Seen before the next 500 ms step: only the folder removal's pause follows.
    EXPECT_EQ(_clock.sleeps.size(), _sleepsAtInterrupt + 1);
    // An interruption after tests have begun does not fail the run, unlike one before the first
    // test.
    EXPECT_EQ(_runFailed, 0);
}

TEST_F(EngineTest, VanishedDropboxFolderGivesExactlyFourLines) {
    // A separate engine on a folder that does not exist, so initialization fails before any test
    // and before any folder is made.
    DropboxTest test(_temp.file("no-such-folder"), _sim.token(), &_clock);
    int failed = 0;
    test.runFailed.connect([&] { ++failed; });
    test.run(&_interrupted);
    std::vector<std::string> messages;
    std::istringstream in(test.transcript());
    std::string line;
    while (std::getline(in, line)) {
        // Drops the bracketed stamp and its space: 1 + 19 + 1 + 1 = 22 characters.
        messages.push_back(line.substr(22));
    }
    EXPECT_EQ(messages, (std::vector<std::string>{
                            "===== Started =====",
                            "Unable to initialize the test: Unable to access the Dropbox folder",
                            "Unable to run tests.", "===== Done ====="}));
    EXPECT_TRUE(test.results().empty());
    EXPECT_EQ(failed, 1);
}

TEST_F(EngineTest, CloudCheckErrorIsWrittenAndTheWaitGoesOn) {
    // The get_metadata route answers 500 with a plain-text body; the check reports it and the wait
    // goes on.
    ASSERT_EQ(_sim.control("fault", R"({"route": "/2/files/get_metadata", "status": 500,
        "body": "oops", "content_type": "text/plain"})"),
              200);
    _syncing = false;
    // Replaces the fixture's afterSleep, so there is no step overhead or per-step syncing. The
    // client first syncs on the 11th step, after the first check has failed, so the second check
    // at 10 s finds the folder.
    _clock.afterSleep = [this, calls = 0]() mutable {
        // The client syncs only once the first check has failed.
        if (++calls > 10) {
            _sim.control("client/sync");
        }
    };
    run();
    const std::vector<std::string> messages = lines();
    EXPECT_NE(std::find(messages.begin(), messages.end(),
                        "Trouble checking for the item in the cloud: oops"),
              messages.end());
    ASSERT_FALSE(_test.results().empty());
    EXPECT_EQ(_test.results()[0].outcome, Outcome::Passed);
    // Two pauses of 5 s each: the failed check did not end the test or add any time.
    EXPECT_DOUBLE_EQ(_test.results()[0].seconds, 10.0);
}

TEST_F(EngineTest, UploadFileWritesTheTimeTextIntoAnExistingFolder) {
    // The test folder may already exist; the written file holds exactly the 19-character time.
    fs::create_directories(_sim.localAppFolder() + "/" + folderName());
    onResult = [this](const TestResult& result) {
        if (result.name == "Upload File") {
            // Read from the cloud side, so the check covers the text the client carried up.
            const std::string text =
                ReadAll(_sim.cloudAppFolder() + "/" + folderName() + "/new-local-file.txt");
            EXPECT_EQ(text.size(), 19U);
            // The result comes right after Upload File's one 5 s pause, so now / 1000 − 5 is the
            // second when the file was written.
            EXPECT_EQ(text, GetNumericDateAndTimeString(_clock.now / 1000 - 5));
        }
    };
    run();
    ASSERT_GE(_test.results().size(), 2U);
    EXPECT_EQ(_test.results()[0].outcome, Outcome::Passed);
    EXPECT_EQ(_test.results()[1].outcome, Outcome::Passed);
}

// Failures that say "try again later" get a few more tries; the run then passes as if
// nothing had happened, with one transcript line per retry.
struct RetryCase {
    const char* name;
    const char* fault;  // the control call
    int retries;
    const char* line = "";  // a transcript line the retries must give, when not empty
};

class EngineRetryTest : public EngineTest, public testing::WithParamInterface<RetryCase> {};

TEST_P(EngineRetryTest, TransientFailuresAreRetried) {
    // Each case arms one fault on one route before the run.
    ASSERT_EQ(_sim.control("fault", GetParam().fault), 200);
    run();
    ASSERT_EQ(_test.results().size(), 5U) << _test.transcript();
    for (const TestResult& result : _test.results()) {
        // Transient faults cost retries only; every test still passes.
        EXPECT_EQ(result.outcome, Outcome::Passed) << result.name << "\n" << _test.transcript();
    }
    const std::vector<std::string> messages = lines();
    EXPECT_EQ(std::count_if(messages.begin(), messages.end(),
                            [](const std::string& line) {
                                // rfind at position 0 matches only lines that start with the
                                // prefix.
                                return line.rfind("Trouble reaching the cloud: ", 0) == 0;
                            }),
              GetParam().retries)
        << _test.transcript();
    // An empty line in the case means there is no extra line to look for.
    if (*GetParam().line != '\0') {
        EXPECT_NE(std::find(messages.begin(), messages.end(), GetParam().line), messages.end())
            << _test.transcript();
    }
}

// Dropped requests count as transient just like 429, 500 and 503. The count field makes a fault
// hit that many requests, and each costs one retry line.
INSTANTIATE_TEST_SUITE_P(
    Faults, EngineRetryTest,
    testing::Values(RetryCase{"Upload500", R"({"route": "/2/files/upload", "status": 500})", 1},
                    RetryCase{"Upload429Twice",
                              R"({"route": "/2/files/upload", "status": 429, "count": 2,
                  "body": "{\"error_summary\": \"too_many_write_operations/\"}"})",
                              2},
                    RetryCase{"UploadDropped", R"({"route": "/2/files/upload", "drop": true})", 1},
                    RetryCase{"Delete503", R"({"route": "/2/files/delete_v2", "status": 503})", 1},
                    // The server's longer Retry-After wins over the 1-second backoff.
                    RetryCase{"Upload503RetryAfter3",
                              R"({"route": "/2/files/upload", "status": 503, "retry_after": 3})", 1,
                              "Trouble reaching the cloud: HTTP status 503; trying again in 3 "
                              "seconds."},
                    RetryCase{"DeleteDroppedThreeTimes",
                              R"({"route": "/2/files/delete_v2", "drop": true, "count": 3})", 3}),
    [](const testing::TestParamInfo<RetryCase>& info) { return info.param.name; });

TEST_F(EngineTest, RetryAfterLongerThanTheTestCanWaitIsNotWaitedFor) {
    // A Retry-After of 30 s is longer than the test can wait, so the 503 is reported at once
    // instead of being retried.
    ASSERT_EQ(_sim.control("fault",
                           R"({"route": "/2/files/delete_v2", "status": 503, "retry_after": 30})"),
              200);
    // Clears the log, so only this run's requests are counted below.
    _sim.control("requests/clear");
    run();
    const std::vector<std::string> messages = lines();
    EXPECT_NE(std::find(messages.begin(), messages.end(),
                        "Trouble deleting the file from the cloud: HTTP status 503"),
              messages.end())
        << _test.transcript();
    std::string log;
    // The simulator returns its request log as a JSON array, one entry per request, with its path.
    _sim.control("requests", "{}", &log);
    int deletes = 0;
    for (const auto& entry : nlohmann::json::parse(log)) {
        deletes += entry["path"] == "/2/files/delete_v2" ? 1 : 0;
    }
    // One delete request means there was no retry.
    EXPECT_EQ(deletes, 1);
    ASSERT_EQ(_test.results().size(), 5U);
    // The delete failed, so Delete Cloud File is judged neither way.
    EXPECT_EQ(_test.results()[2].outcome, Outcome::NotJudged);
}

TEST_F(EngineTest, PermanentErrorsAreNotRetriedAndEmptyBodiesNameTheStatus) {
    // Four 500s with no body use up the retries: four upload attempts, a retry line naming a 4 s
    // wait, and a final error that names the status.
    ASSERT_EQ(_sim.control("fault", R"({"route": "/2/files/upload", "status": 500, "count": 4})"),
              200);
    // A 409 is final at once: its error_summary becomes the message, and only one delete request
    // is made.
    ASSERT_EQ(_sim.control("fault", R"({"route": "/2/files/delete_v2", "status": 409,
        "body": "{\"error_summary\": \"path_lookup/locked/.\"}"})"),
              200);
    _sim.control("requests/clear");
    run();
    const std::vector<std::string> messages = lines();
    auto has = [&](const std::string& line) {
        return std::find(messages.begin(), messages.end(), line) != messages.end();
    };
    EXPECT_TRUE(has("Trouble deleting the file from the cloud: path_lookup/locked/."))
        << _test.transcript();
    // This retry waits 4 s, longer than the 1 s of the first retry.
    EXPECT_TRUE(has("Trouble reaching the cloud: HTTP status 500; trying again in 4 seconds."));
    EXPECT_TRUE(has("Trouble uploading the file to the cloud: HTTP status 500"));
    std::string log;
    _sim.control("requests", "{}", &log);
    int uploads = 0;
    int deletes = 0;
    for (const auto& entry : nlohmann::json::parse(log)) {
        uploads += entry["path"] == "/2/files/upload" ? 1 : 0;
        deletes += entry["path"] == "/2/files/delete_v2" ? 1 : 0;
    }
    EXPECT_EQ(uploads, 4);
    EXPECT_EQ(deletes, 1);
    ASSERT_EQ(_test.results().size(), 5U);
    // The delete failed, so Delete Cloud File is not judged.
    EXPECT_EQ(_test.results()[2].outcome, Outcome::NotJudged);
    // The upload failed, so Download File is not judged.
    EXPECT_EQ(_test.results()[3].outcome, Outcome::NotJudged);
}

namespace {

// Waits until a request has met the fault armed for the route: from then on the simulator
// holds that request for the fault's stall. False when none does within 30 s.
bool WaitUntilFaultMet(const DropboxSimFixture& sim, const std::string& route) {
    // Real time, because the simulator holds requests in real time and not on the fake clock.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
        std::string reply;
        // A route drops out of the armed-fault list once a request has met its fault.
        if (sim.control("faults", "{}", &reply) == 200 &&
            !nlohmann::json::parse(reply).contains(route)) {
            return true;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        // Polls every 10 ms until the fault is met or the deadline passes.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

}  // namespace

// The interrupt flag stops a request that the server has stalled, not only the waits.
struct StallCase {
    const char* name;
    const char* fault;
    const char* interruptAfterResult;  // "" for: as the first cloud check starts
    const char* interruptedLine;
    bool carriedOut;
};

class EngineStallTest : public EngineTest, public testing::WithParamInterface<StallCase> {
  protected:
    // Joins an interrupter thread left running, for example when an assertion ended the test
    // early. Destroying a joinable std::thread calls std::terminate.
    ~EngineStallTest() override {
        if (_interrupter.joinable()) {
            _interrupter.join();
        }
    }
    // Sets the flag once the simulator holds the engine's request to the stalled route.
    void interruptSoon() {
        // The route is taken from the case's own fault JSON, so the thread waits on the route that
        // is stalled.
        const std::string route = nlohmann::json::parse(GetParam().fault).at("route");
        // The thread runs in real time while run() blocks inside the stalled request. It records
        // when the flag went up, so the test can measure how fast the request was given up.
        _interrupter = std::thread([this, route] {
            EXPECT_TRUE(WaitUntilFaultMet(_sim, route));
            // Recorded before the flag, so the measured span cannot start after the engine could
            // see the flag.
            _interruptedAt = std::chrono::steady_clock::now();
            _interrupted = true;
        });
    }

    std::thread _interrupter;
    std::chrono::steady_clock::time_point _interruptedAt;
};

TEST_P(EngineStallTest, InterruptAbortsAStalledRequest) {
    const StallCase& stall = GetParam();
    ASSERT_EQ(_sim.control("fault", stall.fault), 200);
    const std::string after = stall.interruptAfterResult;
    if (after.empty()) {
        // Replacing the fixture's afterSleep also drops its step overhead and per-step syncing.
        _clock.afterSleep = [this] {
            if (_clock.sleeps.size() == 10) {  // the first pause is over: the check follows
                interruptSoon();
            }
        };
    } else {
        // Starts the interrupter once the named test ends, so the next test's request to the
        // stalled route is the one held.
        onResult = [this, after](const TestResult& result) {
            if (result.name == after) {
                interruptSoon();
            }
        };
    }
    run();
    const auto end = std::chrono::steady_clock::now();
    // The interrupter must have been started; otherwise the stalled route was never reached.
    ASSERT_TRUE(_interrupter.joinable());
    // Joined before _interruptedAt is read, since the thread writes it.
    _interrupter.join();
    // The stall lasts 12 s; the progress callback sees the flag within about a second.
    EXPECT_LT(end - _interruptedAt, std::chrono::seconds(6));
    const std::vector<std::string> messages = lines();
    const auto at = std::find(messages.begin(), messages.end(), stall.interruptedLine);
    ASSERT_NE(at, messages.end()) << _test.transcript();
    // carriedOut decides whether the run ends as interrupted or as unable to run.
    EXPECT_EQ(*(at + 1), stall.carriedOut ? "Interrupted." : "Unable to run tests.");
    // The aborted request is neither reported as trouble nor retried.
    EXPECT_EQ(_test.transcript().find("Trouble"), std::string::npos) << _test.transcript();
    EXPECT_EQ(_runFailed, stall.carriedOut ? 0 : 1);
}

// Metadata stalls the first test's check, so the run was not carried out. Upload stalls Download
// File's upload, and Delete stalls Delete Cloud File's delete; tests had run in both, so those
// runs count as carried out.
INSTANTIATE_TEST_SUITE_P(
    Requests, EngineStallTest,
    testing::Values(
        StallCase{"Metadata", R"({"route": "/2/files/get_metadata", "stall_ms": 12000})", "",
                  "The \"Upload Folder\" test was interrupted.", false},
        StallCase{"Upload", R"({"route": "/2/files/upload", "stall_ms": 12000})",
                  "Delete Cloud File", "The \"Download File\" test was interrupted.", true},
        StallCase{"Delete", R"({"route": "/2/files/delete_v2", "stall_ms": 12000})", "Upload File",
                  "The \"Delete Cloud File\" test was interrupted.", true}),
    [](const testing::TestParamInfo<StallCase>& info) { return info.param.name; });

TEST_F(EngineTest, RemovingTheTestFolderAlsoDeletesWhatTheClientLeftInTheCloud) {
    // Syncing stops after Download File, so Delete Local File's deletion never reaches the cloud.
    // The copy left there must be deleted by the folder removal itself.
    onResult = [this](const TestResult& result) {
        if (result.name == "Download File") {
            _syncing = false;  // the client stops: nothing more is carried either way
        }
    };
    run();
    const std::vector<std::string> messages = lines();
    EXPECT_NE(std::find(messages.begin(), messages.end(), "The test folder has been removed."),
              messages.end())
        << _test.transcript();
    // Both sides are empty even though the client carried nothing after syncing stopped.
    EXPECT_FALSE(fs::exists(_sim.localAppFolder() + "/" + folderName()));
    EXPECT_FALSE(fs::exists(_sim.cloudAppFolder() + "/" + folderName()));
}

TEST_F(EngineTest, StaleTestFoldersOfEarlierRunsAreRemovedWhenAsked) {
    // Test folders dated before this run's own folder name are stale. Later ones, and folders of
    // another name, are left alone.
    const std::string older = "Test_2020-01-01_00-00-00";
    const std::string cloudOnly = "Test_2020-06-01_00-00-00";
    const std::string newer = "Test_2099-01-01_00-00-00";
    const std::string newerCloudOnly = "Test_2099-06-01_00-00-00";
    // Local copies, each holding a file, so removal has to delete contents and not just empty
    // folders.
    for (const std::string& name : {older, newer, std::string("Notes")}) {
        fs::create_directories(_sim.localAppFolder() + "/" + name);
        WriteAll(_sim.localAppFolder() + "/" + name + "/left.txt", "x");
    }
    // A cloud-only leftover inside the older folder, as a paused client leaves it.
    fs::create_directories(_sim.cloudAppFolder() + "/" + older);
    WriteAll(_sim.cloudAppFolder() + "/" + older + "/new-cloud-file.txt", "x");
    // The sync runs before the cloud-only folders are made, so those two never reach this
    // computer.
    _sim.control("client/sync");
    // Folders the client never carried down: only in the cloud.
    for (const std::string& name : {cloudOnly, newerCloudOnly}) {
        fs::create_directories(_sim.cloudAppFolder() + "/" + name);
        WriteAll(_sim.cloudAppFolder() + "/" + name + "/left.txt", "x");
    }
    // Removing stale folders is off unless turned on.
    _test.setRemoveStaleTestFolders(true);
    run();
    const std::vector<std::string> messages = lines();
    ASSERT_GE(messages.size(), 4U);
    // One line per stale folder, all before the first test. A folder found on this computer is
    // named by its local path; one found only in the cloud is named by its cloud path.
    EXPECT_EQ(messages[1], "Removing the test folder \"" + _sim.localAppFolder() + "/" + older +
                               "\" left by an earlier run...");
    EXPECT_EQ(messages[2], "Removing the test folder \"/Apps/Velmora/" + cloudOnly +
                               "\" left by an earlier run...");
    EXPECT_EQ(messages[3], "Running the \"Upload Folder\" test.");
    // A stale folder is removed from both sides.
    for (const std::string& removed : {older, cloudOnly}) {
        EXPECT_FALSE(fs::exists(_sim.localAppFolder() + "/" + removed)) << removed;
        EXPECT_FALSE(fs::exists(_sim.cloudAppFolder() + "/" + removed)) << removed;
    }
    // The later-dated folder and the differently named one keep their contents on both sides.
    for (const std::string& kept : {newer, std::string("Notes")}) {
        EXPECT_TRUE(fs::exists(_sim.localAppFolder() + "/" + kept + "/left.txt")) << kept;
        EXPECT_TRUE(fs::exists(_sim.cloudAppFolder() + "/" + kept + "/left.txt")) << kept;
    }
    EXPECT_TRUE(fs::exists(_sim.cloudAppFolder() + "/" + newerCloudOnly + "/left.txt"));
    ASSERT_EQ(_test.results().size(), 5U);
}

TEST_F(EngineTest, LocalStaleTestFoldersGoEvenWhenTheCloudCannotBeListed) {
    const std::string older = "Test_2020-01-01_00-00-00";
    fs::create_directories(_sim.localAppFolder() + "/" + older);
    _sim.control("client/sync");
    // Listing the cloud fails, yet the local stale folder is still found and removed, and its
    // cloud copy goes too.
    ASSERT_EQ(_sim.control("fault", R"({"route": "/2/files/list_folder", "status": 500})"), 200);
    _test.setRemoveStaleTestFolders(true);
    run();
    const std::vector<std::string> messages = lines();
    ASSERT_GE(messages.size(), 4U);
    EXPECT_EQ(messages[1], "Trouble looking for test folders in the cloud: HTTP status 500.");
    EXPECT_EQ(messages[2], "Removing the test folder \"" + _sim.localAppFolder() + "/" + older +
                               "\" left by an earlier run...");
    EXPECT_EQ(messages[3], "Running the \"Upload Folder\" test.");
    EXPECT_FALSE(fs::exists(_sim.localAppFolder() + "/" + older));
    EXPECT_FALSE(fs::exists(_sim.cloudAppFolder() + "/" + older));
    // A failed cleanup does not stop the tests.
    EXPECT_EQ(_test.results().size(), 5U);
}

TEST_F(EngineTest, InterruptEndsAStalledListingOfEarlierTestFolders) {
    ASSERT_EQ(_sim.control("fault", R"({"route": "/2/files/list_folder", "stall_ms": 12000})"),
              200);
    _test.setRemoveStaleTestFolders(true);
    // Raises the flag once the listing request is being held by the simulator.
    std::thread interrupter([this] {
        EXPECT_TRUE(WaitUntilFaultMet(_sim, "/2/files/list_folder"));
        _interrupted = true;
    });
    const auto start = std::chrono::steady_clock::now();
    run();
    // Measured in real time, since the stall is real time.
    const auto took = std::chrono::steady_clock::now() - start;
    interrupter.join();
    // The stall lasts 12 s; the progress callback sees the flag within about a second.
    EXPECT_LT(took, std::chrono::seconds(6));
    // The same four lines as an interruption before any test: the listing comes before the first
    // test.
    EXPECT_EQ(lines(), (std::vector<std::string>{"===== Started =====", "Interrupted.",
                                                 "Unable to run tests.", "===== Done ====="}));
    EXPECT_TRUE(_test.results().empty());
    EXPECT_EQ(_runFailed, 1);
}
