// The engine and velmora-check in real time against dropbox-sim with its client role.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "curl/Curl.h"
#include "curl/Response.h"
#include "tester/DropboxTest.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/DropboxSimFixture.h"

using namespace testing_support;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

namespace {

double SecondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// A simulator whose client has brought the app folder down, as after allowing the app.
struct ReadySim {
    explicit ReadySim(std::vector<std::string> arguments = {})
        : sim({true, 200, std::move(arguments)}) {
        sim.control("client/sync");
        const auto deadline = Clock::now() + std::chrono::seconds(10);
        while (!fs::exists(sim.localAppFolder()) && Clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    DropboxSimFixture sim;
};

std::vector<Outcome> Outcomes(const DropboxTest& test) {
    std::vector<Outcome> outcomes;
    for (const TestResult& result : test.results()) {
        outcomes.push_back(result.outcome);
    }
    return outcomes;
}

std::map<std::string, std::string> CheckEnvironment(const DropboxSimFixture& sim) {
    return {{"VELMORA_CA_BUNDLE", sim.caFile()},
            {"VELMORA_DROPBOX_API_URL", sim.apiUrl()},
            {"VELMORA_DROPBOX_CONTENT_URL", sim.contentUrl()},
            {"VELMORA_ACCESS_TOKEN", sim.token()}};
}

// The TLS connections the simulator has accepted, asked over a connection of its own (counted
// too) so that the question does not ride on, or keep alive, the connection under test.
long TlsAccepted(const DropboxSimFixture& sim) {
    curl::DataResponse response;
    const std::string body = "{}";
    const int status = curl::Post(sim.baseUrl() + "/control/connections", body.data(),
                                  static_cast<int>(body.size()), &response, nullptr, true, 30, true,
                                  false, "", curl::DefaultIPResolution);
    EXPECT_EQ(status, 200);
    const std::string reply = response.data();
    const auto colon = reply.find(':');
    return colon == std::string::npos ? -1 : std::stol(reply.substr(colon + 1));
}

}  // namespace

TEST(EngineEndToEnd, FullRunPassesAllFiveTests) {
    ReadySim ready;
    DropboxTest test(ready.sim.localFolder(), ready.sim.token());
    std::atomic<bool> interrupted{false};
    const auto start = Clock::now();
    test.run(&interrupted);
    EXPECT_EQ(Outcomes(test),
              (std::vector<Outcome>{Outcome::Passed, Outcome::Passed, Outcome::Passed,
                                    Outcome::Passed, Outcome::Passed}))
        << test.transcript();
    EXPECT_GE(SecondsSince(start), 27.0);
    for (const TestResult& result : test.results()) {
        EXPECT_GE(result.seconds, 5.0);
    }
    EXPECT_TRUE(fs::is_empty(ready.sim.localAppFolder()));
    // The test's own set-up calls and every request of the run share one pooled connection;
    // the second is TlsAccepted's own.
    EXPECT_LE(TlsAccepted(ready.sim), 2);
}

TEST(EngineEndToEnd, PausedClientMakesUploadFolderTimeOut) {
    ReadySim ready;
    ready.sim.control("client/pause");
    DropboxTest test(ready.sim.localFolder(), ready.sim.token());
    std::atomic<bool> interrupted{false};
    int failed = 0;
    test.runFailed.connect([&] { ++failed; });
    const auto start = Clock::now();
    test.run(&interrupted);
    const double seconds = SecondsSince(start);
    EXPECT_EQ(Outcomes(test), (std::vector<Outcome>{Outcome::Failed}));
    EXPECT_NE(test.transcript().find("The \"Upload Folder\" test failed: Timeout."),
              std::string::npos);
    // The deadline counts whole wall-clock seconds, so the check that gives up falls at the
    // twelfth or the thirteenth pause: after 60 to 66 seconds.
    EXPECT_GE(seconds, 60.0);
    EXPECT_LT(seconds, 90.0);
    EXPECT_EQ(failed, 1);
}

TEST(EngineEndToEnd, ClientThatNeverDeletesFailsBothDeleteTests) {
    ReadySim ready({"--no-deletions"});
    DropboxTest test(ready.sim.localFolder(), ready.sim.token());
    std::atomic<bool> interrupted{false};
    test.run(&interrupted);
    EXPECT_EQ(Outcomes(test),
              (std::vector<Outcome>{Outcome::Passed, Outcome::Passed, Outcome::Failed,
                                    Outcome::Passed, Outcome::Failed}))
        << test.transcript();
    EXPECT_NE(test.transcript().find("The \"Delete Cloud File\" test failed: Timeout."),
              std::string::npos);
}

// A token that expires during the run is not the client's failure: the run ends at the
// first refusal, as not carried out.
TEST(EngineEndToEnd, TokenExpiringMidRunEndsItAsNotCarriedOut) {
    ReadySim ready;
    DropboxTest test(ready.sim.localFolder(), ready.sim.token());
    test.resultAdded.connect([&](const TestResult& result) {
        if (result.name == "Upload Folder") {
            ready.sim.control("token/expire", "{\"token\": \"" + ready.sim.token() + "\"}");
        }
    });
    bool runFailed = false;
    test.runFailed.connect([&] { runFailed = true; });
    std::atomic<bool> interrupted{false};
    test.run(&interrupted);
    EXPECT_EQ(Outcomes(test), (std::vector<Outcome>{Outcome::Passed})) << test.transcript();
    EXPECT_NE(test.transcript().find("] Dropbox refused the access token (expired_access_token).\n"
                                     "["),
              std::string::npos)
        << test.transcript();
    EXPECT_EQ(test.transcript().find("failed"), std::string::npos) << test.transcript();
    EXPECT_EQ(test.problem(), "Dropbox refused the access token (expired_access_token)");
    EXPECT_TRUE(runFailed);
}

TEST(CheckEndToEnd, PassingRunExitsZeroAndWritesCsvAndTranscript) {
    ReadySim ready;
    TempDir out;
    const long acceptedBefore = TlsAccepted(ready.sim);
    ChildProcess check({VELMORA_CHECK_PATH, "--folder", ready.sim.localFolder(), "--csv",
                        out.file("results.csv"), "--transcript", out.file("transcript.txt")},
                       CheckEnvironment(ready.sim));
    EXPECT_EQ(check.wait(), 0) << check.output() << check.errors();
    // The whole run opened at most two TLS connections (the one more is TlsAccepted's own).
    EXPECT_LE(TlsAccepted(ready.sim) - acceptedBefore, 2 + 1);
    const std::string csv = ReadAll(out.file("results.csv"));
    EXPECT_EQ(
        csv.rfind("\"Test\",\"Description\",\"Result\",\"Duration (s)\"\n\"Upload Folder\",\"Check "
                  "that Dropbox uploads a new folder to the cloud\",\"Passed\",\"5.",
                  0),
        0U)
        << csv;
    EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 5);
    const std::string transcript = ReadAll(out.file("transcript.txt"));
    EXPECT_NE(transcript.find("] ===== Done =====\n"), std::string::npos);
    // The transcript went to standard output as it happened, the table after it.
    EXPECT_NE(check.output().find(transcript), std::string::npos);
    EXPECT_NE(check.output().find("Delete Local File  Passed  5."), std::string::npos);
    EXPECT_EQ(check.output().find(ready.sim.token()), std::string::npos);
}

struct LeftoverCase {
    const char* name;
    bool keepFailed;
};

void PrintTo(const LeftoverCase& c, std::ostream* out) {
    *out << c.name;
}

class CheckLeftoverTest : public testing::TestWithParam<LeftoverCase> {};

TEST_P(CheckLeftoverTest, TestFoldersOfEarlierRunsGoUnlessKept) {
    const LeftoverCase& c = GetParam();
    ReadySim ready({"--client-paused"});
    const DropboxSimFixture& sim = ready.sim;
    const std::string both = "Test_2020-01-01_00-00-00";       // local and in the cloud
    const std::string cloudOnly = "Test_2020-06-01_00-00-00";  // never carried down
    const std::string newer = "Test_2099-01-01_00-00-00";      // not older than the run
    for (const std::string& name : {both, newer}) {
        fs::create_directories(sim.localAppFolder() + "/" + name);
        WriteAll(sim.localAppFolder() + "/" + name + "/left.txt", "x");
    }
    sim.control("client/sync");
    ASSERT_TRUE(fs::exists(sim.cloudAppFolder() + "/" + both + "/left.txt"));
    fs::create_directories(sim.cloudAppFolder() + "/" + cloudOnly);
    WriteAll(sim.cloudAppFolder() + "/" + cloudOnly + "/left.txt", "x");

    std::vector<std::string> arguments = {VELMORA_CHECK_PATH, "--folder", sim.localFolder()};
    if (c.keepFailed) {
        arguments.emplace_back("--keep-failed");
    }
    ChildProcess check(arguments, CheckEnvironment(sim));
    // The client stays paused until the run has dealt with the leftovers: until then the
    // cloud-only folder stays where a broken client would have left it.
    check.waitForOutput("Running the \"Upload Folder\" test.", std::chrono::seconds(30));
    sim.control("client/resume");
    EXPECT_EQ(check.wait(), 0) << check.output() << check.errors();

    const std::string output = check.output();
    std::size_t lines = 0;
    for (auto at = output.find("left by an earlier run"); at != std::string::npos;
         at = output.find("left by an earlier run", at + 1)) {
        ++lines;
    }
    if (c.keepFailed) {
        EXPECT_EQ(lines, 0U) << output;
        EXPECT_TRUE(fs::exists(sim.localAppFolder() + "/" + both + "/left.txt"));
        EXPECT_TRUE(fs::exists(sim.cloudAppFolder() + "/" + both + "/left.txt"));
        EXPECT_TRUE(fs::exists(sim.cloudAppFolder() + "/" + cloudOnly + "/left.txt"));
    } else {
        EXPECT_EQ(lines, 2U) << output;
        EXPECT_NE(output.find("] Removing the test folder \"" + sim.localAppFolder() + "/" + both +
                              "\" left by an earlier run...\n"),
                  std::string::npos)
            << output;
        EXPECT_NE(output.find("] Removing the test folder \"/Apps/Velmora/" + cloudOnly +
                              "\" left by an earlier run...\n"),
                  std::string::npos)
            << output;
        for (const std::string& removed : {both, cloudOnly}) {
            EXPECT_FALSE(fs::exists(sim.localAppFolder() + "/" + removed)) << removed;
            EXPECT_FALSE(fs::exists(sim.cloudAppFolder() + "/" + removed)) << removed;
        }
    }
    EXPECT_TRUE(fs::exists(sim.localAppFolder() + "/" + newer + "/left.txt"));
    EXPECT_TRUE(fs::exists(sim.cloudAppFolder() + "/" + newer + "/left.txt"));
}

INSTANTIATE_TEST_SUITE_P(Options, CheckLeftoverTest,
                         testing::Values(LeftoverCase{"Default", false},
                                         LeftoverCase{"KeepFailed", true}),
                         [](const testing::TestParamInfo<LeftoverCase>& info) {
                             return std::string(info.param.name);
                         });

TEST(CheckEndToEnd, InconclusiveTestExitsOne) {
    ReadySim ready;
    ready.sim.control("fault", R"({"route": "/2/files/delete_v2", "status": 400, "body": "no"})");
    ChildProcess check({VELMORA_CHECK_PATH, "--folder", ready.sim.localFolder(), "--quiet"},
                       CheckEnvironment(ready.sim));
    EXPECT_EQ(check.wait(), 1) << check.output();
    EXPECT_EQ(check.output().find("Running the"), std::string::npos)
        << "quiet prints no transcript";
    EXPECT_NE(check.output().find("Delete Cloud File  N/A"), std::string::npos) << check.output();
}

TEST(CheckEndToEnd, CtrlCInterruptsTheRunWithinASecond) {
    ReadySim ready;
    ChildProcess check({VELMORA_CHECK_PATH, "--folder", ready.sim.localFolder()},
                       CheckEnvironment(ready.sim));
    // The wait opens with a five-second pause before its first look at the cloud, so once
    // the line is out the interrupt lands inside the "Upload File" wait.
    ASSERT_TRUE(check.waitForOutput("Waiting for Dropbox to upload the file to"))
        << check.output() << check.errors();
    const auto interruptedAt = Clock::now();
    check.signal(SIGINT);
    // An interrupted run was not carried out.
    EXPECT_EQ(check.wait(), 2);
    // Within half a second, plus the folder removal's 1-second pause.
    EXPECT_LT(SecondsSince(interruptedAt), 4.0);
    const std::string output = check.output();
    EXPECT_NE(output.find("The \"Upload File\" test was interrupted.\n"), std::string::npos)
        << output;
    EXPECT_NE(output.find("] Interrupted.\n"), std::string::npos);
    EXPECT_EQ(output.find("Tests completed"), std::string::npos) << output;
    EXPECT_NE(output.find("The test folder has been removed."), std::string::npos);
    EXPECT_NE(check.errors().find("velmora-check: interrupted\n"), std::string::npos)
        << check.errors();
}

TEST(CheckEndToEnd, UnusableInputExitsTwo) {
    ReadySim ready;
    std::map<std::string, std::string> environment = CheckEnvironment(ready.sim);
    environment["VELMORA_ACCESS_TOKEN"] = "";
    ChildProcess noToken({VELMORA_CHECK_PATH, "--folder", ready.sim.localFolder()}, environment);
    EXPECT_EQ(noToken.wait(), 2);
    EXPECT_NE(noToken.errors().find("no access token: set VELMORA_ACCESS_TOKEN"),
              std::string::npos);

    ChildProcess onCommandLine({VELMORA_CHECK_PATH, "--token", "abc"}, environment);
    EXPECT_EQ(onCommandLine.wait(), 2);

    // With ~/Velmora_Logging present the run is logged there too, without the token.
    TempDir home;
    fs::create_directory(home.file("Velmora_Logging"));
    environment = CheckEnvironment(ready.sim);
    environment["HOME"] = home.path();
    ChildProcess noFolder({VELMORA_CHECK_PATH, "--folder", ready.sim.localFolder() + "/none"},
                          environment);
    EXPECT_EQ(noFolder.wait(), 2);
    EXPECT_NE(noFolder.output().find("Unable to access the Dropbox folder"), std::string::npos);
    // The reason names the folder, the system's error and the next step.
    EXPECT_NE(noFolder.errors().find("velmora-check: Unable to access the Dropbox folder '" +
                                     ready.sim.localFolder() +
                                     "/none' (No such file or directory); give its path with "
                                     "--folder\n"),
              std::string::npos)
        << noFolder.errors();
    const std::string log = ReadAll(home.file("Velmora_Logging/Velmora.txt"));
    EXPECT_NE(log.find("StartLoggingIfNecessary: Logging to file ["), std::string::npos);
    EXPECT_NE(log.find("Unable to initialize the test: Unable to access the Dropbox folder"),
              std::string::npos);
    EXPECT_EQ(log.find(ready.sim.token()), std::string::npos);
}
