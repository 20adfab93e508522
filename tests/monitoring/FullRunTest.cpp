// Whole runs of velmora-check in real time against dropbox-sim's client (label "long"): a
// passing run and one whose client is paused, each reported once as JSON with the textfile
// and the pings, then reported again from the saved JSON in the other formats.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "tests/monitoring/CheckEnvironment.h"
#include "tests/monitoring/PingListener.h"
#include "tests/support/ChildProcess.h"

using namespace testing_support;
namespace fs = std::filesystem;

namespace {

// A simulator whose client has brought the app folder down, as after allowing the app.
struct ReadySim {
    // Asks the simulated client to sync, then polls every 20 ms for up to 10 seconds until the
    // local app folder exists; if it never appears the constructor still returns and the test
    // fails later on its own checks.
    ReadySim() : sim({true, 200, {}}) {
        sim.control("client/sync");
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!fs::exists(sim.localAppFolder()) && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    DropboxSimFixture sim;
};

// What a replay left behind: its exit status, and standard output followed by standard error.
struct Report {
    int status;
    std::string output;
};

// Runs velmora-check on a saved JSON report with no environment additions, so the replay needs no
// simulator. Because the errors are appended after the output, checks with rfind(..., 0) test the
// start of standard output.
Report Replay(const std::string& json, std::vector<std::string> options) {
    std::vector<std::string> arguments = {VELMORA_CHECK_PATH, "--from-json", json};
    arguments.insert(arguments.end(), options.begin(), options.end());
    ChildProcess check(arguments, {});
    const int status = check.wait();
    return {status, check.output() + check.errors()};
}

// Runs promtool on the file through the shell; any nonzero status, including promtool being
// absent, counts as invalid.
bool ValidMetrics(const std::string& file) {
    return std::system(("promtool check metrics < '" + file + "' >/dev/null 2>&1").c_str()) == 0;
}

}  // namespace

TEST(FullRun, PassingRunInEveryFormatWithTextfileAndPings) {
    ReadySim ready;
    TempDir dir;
    PingListener listener(SimCertificate(ready.sim), SimKey(ready.sim));
    const std::string textfile = dir.file("velmora.prom");
    // Seeded with a failed value, so the later check for velmora_run_success 1 shows the file was
    // replaced and not left as it was.
    WriteAll(textfile, "velmora_run_success 0\n");  // the last run's file, to be replaced
    // The CSV and transcript files are replaced too, never written in place: the last run's
    // CSV file, also known under another name, keeps its text.
    TempDir kept;
    WriteAll(kept.file("results.csv"), "last run");
    // last-run.csv shares results.csv's file; writing results.csv in place would change both,
    // while replacing it with a new file leaves last-run.csv reading "last run".
    fs::create_hard_link(kept.file("results.csv"), kept.file("last-run.csv"));
    WriteAll(kept.file("transcript.txt"), "last run");
    ChildProcess check(
        {VELMORA_CHECK_PATH, "--folder", ready.sim.localFolder(), "--format", "json",
         "--prometheus-textfile", textfile, "--ping-url", listener.url("127.0.0.1", "/ping/0a1b"),
         "--csv", kept.file("results.csv"), "--transcript", kept.file("transcript.txt")},
        CheckEnvironment(ready.sim, dir, ready.sim.token()));
    ASSERT_EQ(check.wait(), 0) << check.output() << check.errors();
    const std::string json = check.output();
    WriteAll(dir.file("run.json"), json);
    for (const char* field : {"\"exit_status\": 0", "\"carried_out\": true", "===== Done =====",
                              "\"test\": \"Delete Local File\",\n      \"description\""}) {
        EXPECT_NE(json.find(field), std::string::npos) << field << "\n" << json;
    }
    // Counts every brace in the whole output, so a brace inside the transcript text would also
    // raise the count.
    EXPECT_EQ(std::count(json.begin(), json.end(), '{'), 6) << "the document and five results";
    EXPECT_EQ(json.find(ready.sim.token()), std::string::npos);

    EXPECT_TRUE(ValidMetrics(textfile));
    EXPECT_NE(ReadAll(textfile).find("velmora_run_success 1\n"), std::string::npos);
    EXPECT_NE(ReadAll(textfile).find("velmora_sync_test_success{test=\"upload_folder\"} 1\n"),
              std::string::npos);
    // dir is also the configuration home handed to CheckEnvironment, so a count of two also shows
    // that nothing else was created there.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2)
        << "the textfile and the JSON file, no temporary file beside them";
    EXPECT_EQ(ReadAll(kept.file("results.csv")).rfind("\"Test\",\"Description\"", 0), 0U);
    EXPECT_EQ(ReadAll(kept.file("last-run.csv")), "last run");
    EXPECT_NE(ReadAll(kept.file("transcript.txt")).find("===== Done ====="), std::string::npos);
    // The three are results.csv, last-run.csv and transcript.txt.
    EXPECT_EQ(std::distance(fs::directory_iterator(kept.path()), fs::directory_iterator()), 3)
        << "no temporary file beside the CSV and transcript files";

    // One ping is expected at the start of the run and one at the end; the final path carries no
    // suffix for a passing run.
    const std::vector<ReceivedPing> pings = listener.pings();
    ASSERT_EQ(pings.size(), 2U);
    EXPECT_EQ(pings[0].path, "/ping/0a1b/start");
    EXPECT_EQ(pings[1].path, "/ping/0a1b");
    EXPECT_EQ(pings[1].body.rfind("5 of 5 tests passed in ", 0), 0U) << pings[1].body;
    EXPECT_NE(pings[1].body.find("Delete Local File  Passed  5."), std::string::npos);

    // Every test takes just over 5 seconds here.
    const Report ok = Replay(dir.file("run.json"), {"--format", "nagios", "--warning", "30"});
    EXPECT_EQ(ok.status, 0) << ok.output;
    EXPECT_EQ(ok.output.rfind("VELMORA OK - 5 of 5 tests passed in ", 0), 0U) << ok.output;
    EXPECT_NE(ok.output.find(" | 'upload_folder'=5."), std::string::npos);
    // The --warning value of 30 shows up in each test's performance data, right after its duration
    // in seconds.
    EXPECT_NE(ok.output.find("s;30;;0;65 'upload_file'=5."), std::string::npos) << ok.output;

    // A warning threshold of 4 s lies below every test's duration of just over 5 s, so the replay
    // exits 1 even though all tests passed.
    const Report warning =
        Replay(dir.file("run.json"), {"--format", "nagios", "--warning", "4", "--critical", "30"});
    EXPECT_EQ(warning.status, 1) << warning.output;
    EXPECT_EQ(warning.output.rfind("VELMORA WARNING - ", 0), 0U) << warning.output;
    EXPECT_NE(warning.output.find(" (warning above 4 s); 5 of 5 tests passed"), std::string::npos);

    // With no options the replay prints the transcript and then the results table.
    const Report text = Replay(dir.file("run.json"), {});
    EXPECT_EQ(text.status, 0);
    EXPECT_NE(text.output.find("===== Done =====\n\nTest               Result  Duration (s)\n"
                               "Upload Folder      Passed  5."),
              std::string::npos)
        << text.output;
    // Replaying in JSON gives back byte for byte the document the live run printed.
    EXPECT_EQ(Replay(dir.file("run.json"), {"--format", "json"}).output, json);
}

TEST(FullRun, PausedClientIsAFailedRunInEveryFormat) {
    ReadySim ready;
    ready.sim.control("client/pause");
    TempDir dir;
    PingListener listener(SimCertificate(ready.sim), SimKey(ready.sim));
    const std::string textfile = dir.file("velmora.prom");
    ChildProcess check(
        {VELMORA_CHECK_PATH, "--folder", ready.sim.localFolder(), "--format", "json",
         "--prometheus-textfile", textfile, "--ping-url", listener.url("127.0.0.1", "/ping/0a1b")},
        CheckEnvironment(ready.sim, dir, ready.sim.token()));
    // The engine gives up when the test folder does not reach the cloud: the run could not
    // go on, and the text and JSON formats say 2.
    ASSERT_EQ(check.wait(), 2) << check.output() << check.errors();
    const std::string json = check.output();
    WriteAll(dir.file("run.json"), json);
    for (const char* field :
         {"\"carried_out\": false", "\"outcome\": \"failed\"", "\"exit_status\": 2",
          "The \\\"Upload Folder\\\" test failed: Timeout."}) {
        EXPECT_NE(json.find(field), std::string::npos) << field << "\n" << json;
    }
    EXPECT_TRUE(ValidMetrics(textfile));
    EXPECT_NE(ReadAll(textfile).find("velmora_sync_test_success{test=\"upload_folder\"} 0\n"),
              std::string::npos);
    EXPECT_NE(ReadAll(textfile).find("velmora_run_success 0\n"), std::string::npos);
    const std::vector<ReceivedPing> pings = listener.pings();
    ASSERT_EQ(pings.size(), 2U);
    // A failed run ends with a ping to the /fail path instead of the bare URL.
    EXPECT_EQ(pings[1].path, "/ping/0a1b/fail");
    EXPECT_EQ(pings[1].body.rfind("Upload Folder failed\n", 0), 0U) << pings[1].body;

    // For the plugin it is the client failing, not the probe: CRITICAL.
    const Report nagios = Replay(dir.file("run.json"), {"--format", "nagios"});
    // Exit status 2, which Nagios reads as CRITICAL.
    EXPECT_EQ(nagios.status, 2) << nagios.output;
    EXPECT_EQ(nagios.output.rfind("VELMORA CRITICAL - Upload Folder failed | 'upload_folder'=6", 0),
              0U)
        << nagios.output;
    // Upload File never ran after Upload Folder failed, so its value is U, meaning unknown, not a
    // duration.
    EXPECT_NE(nagios.output.find("'upload_file'=U;;;0;65"), std::string::npos);

    // --quiet drops the transcript, so the output begins with the table.
    const Report text = Replay(dir.file("run.json"), {"--quiet"});
    EXPECT_EQ(text.status, 2);
    EXPECT_EQ(text.output.rfind("Test               Result  Duration (s)\nUpload Folder      "
                                "Failed  6",
                                0),
              0U)
        << text.output;
}
