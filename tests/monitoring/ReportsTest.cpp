// The three report formats and the Prometheus textfile, on hand-made run records.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "cli/AtomicFile.h"
#include "cli/JsonReport.h"
#include "cli/NagiosReport.h"
#include "cli/PrometheusTextfile.h"
#include "tests/monitoring/RunRecords.h"
#include "tests/support/TempDir.h"

using namespace testing_support;
namespace fs = std::filesystem;

namespace {

// Builds on MadeRun and adds a version, a folder and a two-line transcript, so the JSON report has
// non-empty fields to carry and the round-trip test can look for them verbatim.
RunRecord Record(std::vector<TestResult> results) {
    RunRecord record = MadeRun(std::move(results));
    record.version = "1.3.0.49";
    record.folder = "/home/probe/Dropbox";
    record.transcript =
        "[2026/12/13 00:00:00] Starting the tests...\n[2026/12/13 00:00:28] "
        "===== Done =====\n";
    return record;
}

// Five passing results. Only Upload File (index 1) takes a custom time, so a case can push that
// one test across a threshold while the run still passes.
RunRecord Passing(double uploadFileSeconds = 5.6) {
    return Record(PassingResults(uploadFileSeconds));
}

// The nagios line of a record as velmora-check prints it.
std::string Nagios(const RunRecord& record, const NagiosThresholds& thresholds) {
    // The same thresholds go to the verdict and to the line, so the state and the threshold fields
    // in the perfdata always come from one source.
    return NagiosLine(record, JudgeRun(record, thresholds), thresholds);
}

// Judged with empty thresholds, so only the outcomes decide the success gauges.
std::string Metrics(const RunRecord& record) {
    return PrometheusMetrics(record, JudgeRun(record, {}));
}

// Writes the metrics to a temporary file and feeds it to promtool on stdin. It returns an empty
// string on success and otherwise promtool's combined output behind "promtool: ", so an EXPECT_EQ
// against "" prints the complaint.
std::string PromtoolCheck(const std::string& text) {
    TempDir dir;
    WriteAll(dir.file("velmora.prom"), text);
    const std::string command =
        "promtool check metrics < " + dir.file("velmora.prom") + " > " + dir.file("out") + " 2>&1";
    // Any non-zero shell status counts as a failure, including one where promtool cannot be run at
    // all.
    const int status = std::system(command.c_str());
    return status == 0 ? std::string() : "promtool: " + ReadAll(dir.file("out"));
}

}  // namespace

// Each case is judged and printed. The line must start with "VELMORA <STATE> - <text> | ", hold
// exactly one '|' and end with its only newline.
TEST(NagiosReport, StateAndTextFollowTheResultsAndThresholds) {
    RunRecord failedUpload = Record({{"Upload Folder", Outcome::Failed, 60.2}});
    // A failed result plus runFailed: the run stopped at Upload Folder. This is expected as
    // Critical, not Unknown.
    failedUpload.runFailed = true;
    RunRecord noClient = Record({});
    noClient.problem = "Dropbox is not running on this computer.";
    RunRecord notJudged = Passing();
    // Index 2 is Delete Cloud File. One result that was not judged makes the whole run Unknown,
    // although the other four passed.
    notJudged.results[2] = {"Delete Cloud File", Outcome::NotJudged, 0.0};
    // No results, no problem text, but runFailed. The verdict has to supply its own reason,
    // "unable to run the tests".
    RunRecord noFolder = Record({});
    noFolder.runFailed = true;
    RunRecord pipe = Record({});
    // The '|' in this text is the Nagios separator between text and perfdata. The expected text
    // has '/' in its place, so the report must replace it.
    pipe.problem = "velmora-check: cannot read the token file 'a|b'";
    RunRecord refused = Record({{"Upload Folder", Outcome::Passed, 5.0}});
    refused.runFailed = true;
    refused.problem = "Dropbox refused the access token (invalid_access_token): get a new one";
    RunRecord interrupted = Record({{"Upload Folder", Outcome::Passed, 5.0}});
    interrupted.runFailed = true;
    interrupted.problem = "interrupted";
    // A failure that was recorded before the interruption keeps the state Critical. The
    // interruption is appended to the reason.
    RunRecord failedThenInterrupted =
        Record({{"Upload Folder", Outcome::Passed, 5.0}, {"Upload File", Outcome::Failed, 65.1}});
    failedThenInterrupted.runFailed = true;
    failedThenInterrupted.problem = "interrupted";

    struct Case {
        const char* what;
        RunRecord record;
        NagiosThresholds thresholds;
        NagiosState state;
        std::string text;  // between "VELMORA <STATE> - " and " | "
    };
    // Thresholds are {warning, critical}. With {7, 9}, Upload File at 8.25 s gives Warning and at
    // 9.5 s gives Critical. At exactly 7.0 it stays Ok because only "above" counts. {7.0, {}}
    // leaves critical unset. In the nagios text the trailing period of "Dropbox is not running on
    // this computer." is dropped.
    const Case cases[] = {
        {"all passed", Passing(), {}, NagiosState::Ok, "5 of 5 tests passed in 28.40 s"},
        {"under both thresholds",
         Passing(),
         {7.0, 9.0},
         NagiosState::Ok,
         "5 of 5 tests passed in 28.40 s"},
        {"slow test crosses warning",
         Passing(8.25),
         {7.0, 9.0},
         NagiosState::Warning,
         "Upload File took 8.25 s (warning above 7 s); 5 of 5 tests passed in 28.40 s"},
        {"slow test crosses critical",
         Passing(9.5),
         {7.0, 9.0},
         NagiosState::Critical,
         "Upload File took 9.50 s (critical above 9 s); 5 of 5 tests passed in 28.40 s"},
        {"exactly at the threshold is fine",
         Passing(7.0),
         {7.0, {}},
         NagiosState::Ok,
         "5 of 5 tests passed in 28.40 s"},
        {"failure that ended the run",
         failedUpload,
         {},
         NagiosState::Critical,
         "Upload Folder failed"},
        {"not carried out",
         noClient,
         {},
         NagiosState::Unknown,
         "Dropbox is not running on this computer"},
        {"a test not judged",
         notJudged,
         {},
         NagiosState::Unknown,
         "4 of 5 tests passed in 28.40 s; not judged: Delete Cloud File"},
        {"engine could not start", noFolder, {}, NagiosState::Unknown, "unable to run the tests"},
        {"token refused during the run",
         refused,
         {},
         NagiosState::Unknown,
         "Dropbox refused the access token (invalid_access_token): get a new one"},
        {"interrupted", interrupted, {}, NagiosState::Unknown, "interrupted"},
        {"a failure seen before the interruption stands",
         failedThenInterrupted,
         {},
         NagiosState::Critical,
         "Upload File failed; interrupted"},
        {"separator in the text",
         pipe,
         {},
         NagiosState::Unknown,
         "velmora-check: cannot read the token file 'a/b'"},
    };
    for (const Case& c : cases) {
        const Verdict verdict = JudgeRun(c.record, c.thresholds);
        EXPECT_EQ(verdict.state, c.state) << c.what;
        const std::string line = NagiosLine(c.record, verdict, c.thresholds);
        // NagiosStateText supplies the word between "VELMORA " and " - ", so the state is checked
        // again, this time as printed text.
        const std::string prefix =
            std::string("VELMORA ") + NagiosStateText(c.state) + " - " + c.text + " | ";
        // rfind(prefix, 0) can only match at position 0, so this is a starts-with check.
        EXPECT_EQ(line.rfind(prefix, 0), 0U) << c.what << ": " << line;
        // Exactly one '|' in the whole line: neither the status text nor the perfdata may contain
        // another one.
        EXPECT_EQ(std::count(line.begin(), line.end(), '|'), 1) << c.what;
        // The newline must be the last character and the only one, so a multi-line problem text
        // would fail here.
        EXPECT_EQ(line.find('\n'), line.size() - 1) << c.what;
    }
}

// Each perfdata item is 'name'=value;warn;crit;0;65. The value has two decimals and an "s" unit,
// and the thresholds are printed without trailing zeros: 6 stays 6 and 8.5 stays 8.5.
TEST(NagiosReport, PerfdataHasOneItemPerTestWithThresholdsAndUnknownForTestsNotRun) {
    EXPECT_EQ(Nagios(Passing(), {6.0, 8.5}),
              "VELMORA OK - 5 of 5 tests passed in 28.40 s | 'upload_folder'=5.50s;6;8.5;0;65 "
              "'upload_file'=5.60s;6;8.5;0;65 'delete_cloud_file'=5.51s;6;8.5;0;65 "
              "'download_file'=5.52s;6;8.5;0;65 'delete_local_file'=5.53s;6;8.5;0;65\n");
    // The run stops after Upload Folder. The four tests that never ran must still appear, as U, so
    // the plugin always reports five items.
    RunRecord failed = Record({{"Upload Folder", Outcome::Failed, 60.2}});
    failed.runFailed = true;
    // Empty thresholds leave the warn and crit fields empty, giving ";;;0;65".
    const std::string line = Nagios(failed, {});
    EXPECT_NE(line.find("| 'upload_folder'=60.20s;;;0;65 'upload_file'=U;;;0;65 "),
              std::string::npos)
        << line;
    EXPECT_NE(line.find(" 'delete_local_file'=U;;;0;65\n"), std::string::npos) << line;
}

// Upload File lasted 65.07 s but is printed as 65.00s, clamped to the maximum of 65. Download File
// has 3.2 s of time, but because it was not judged it is printed as U.
TEST(NagiosReport, PerfdataStaysWithinItsMaximumAndShowsTestsNotJudgedAsUnknown) {
    // A failed wait whose last check was slow; an inconclusive upload that took 3 s.
    RunRecord record = Record({{"Upload Folder", Outcome::Passed, 5.0},
                               {"Upload File", Outcome::Failed, 65.07},
                               {"Delete Cloud File", Outcome::NotJudged, 0.0},
                               {"Download File", Outcome::NotJudged, 3.2},
                               {"Delete Local File", Outcome::NotJudged, 0.0}});
    const std::string line = Nagios(record, {});
    EXPECT_NE(line.find("'upload_file'=65.00s;;;0;65 "), std::string::npos) << line;
    EXPECT_NE(line.find("'download_file'=U;;;0;65 "), std::string::npos) << line;
}

TEST(JsonReport, DocumentCarriesTheRunAndReadsBackTheSame) {
    RunRecord record = Passing();
    record.results[3] = {"Download File", Outcome::Failed, 61.0};
    // The second argument becomes "exit_status": 1 in the document.
    const std::string text = JsonReport(record, 1);
    // The start and end times are rendered as UTC ISO timestamps from startTime and endTime. The
    // description is filled in from the test name, an empty problem is written as null, and each
    // transcript line becomes its own string.
    for (const char* field :
         {"\"program\": \"velmora-check\"", "\"version\": \"1.3.0.49\"",
          "\"start\": \"2026-12-13T00:00:00Z\"", "\"end\": \"2026-12-13T00:00:28Z\"",
          "\"folder\": \"/home/probe/Dropbox\"", "\"outcome\": \"failed\"",
          "\"outcome\": \"passed\"", "\"test\": \"Download File\"",
          "\"description\": \"Check that Dropbox downloads a new file from the cloud\"",
          "\"exit_status\": 1", "\"carried_out\": true", "\"problem\": null",
          "\"[2026/12/13 00:00:28] ===== Done =====\""}) {
        EXPECT_NE(text.find(field), std::string::npos) << field << "\n" << text;
    }
    std::string problem;
    const std::optional<RunRecord> back = ParseJsonReport(text, &problem);
    ASSERT_TRUE(back) << problem;
    // Rendering the parsed record again must give the same bytes, so the parser keeps every field
    // the writer emits.
    EXPECT_EQ(JsonReport(*back, 1), text);

    // A run that was never carried out must survive the round trip with its problem text. The
    // parsed record then judges to exit status 2.
    RunRecord unusable = Record({});
    unusable.problem = "velmora-check: no access token";
    const std::optional<RunRecord> unusableBack =
        ParseJsonReport(JsonReport(unusable, 2), &problem);
    ASSERT_TRUE(unusableBack);
    EXPECT_EQ(unusableBack->problem, unusable.problem);
    EXPECT_EQ(JudgeRun(*unusableBack, {}).exitStatus, 2);
}

TEST(JsonReport, OtherDocumentsAreRefusedWithAReason) {
    const std::string good = JsonReport(Passing(), 0);
    std::string changed = good;
    // Replaces the first quoted "passed" (8 characters including the quotes) with an outcome the
    // parser does not know.
    changed.replace(changed.find("\"passed\""), 8, "\"maybe\"");
    for (const std::string& text :
         {std::string("not json"), std::string("{\"program\": \"other\"}"),
          good.substr(0, good.size() / 2), changed}) {
        std::string problem;
        EXPECT_FALSE(ParseJsonReport(text, &problem)) << text;
        EXPECT_FALSE(problem.empty());
    }
}

TEST(PrometheusTextfile, PassingFailingAndUnusableRunsAreValidMetrics) {
    const std::string passing = Metrics(Passing());
    EXPECT_EQ(PromtoolCheck(passing), "");
    // Durations in the metrics have three decimals. The last-run timestamp is the record's endTime
    // (kRunEnd).
    for (const char* line : {"# TYPE velmora_sync_test_success gauge\n",
                             "velmora_sync_test_success{test=\"delete_local_file\"} 1\n",
                             "velmora_sync_test_duration_seconds{test=\"upload_file\"} 5.600\n",
                             "# HELP velmora_run_success ", "velmora_run_success 1\n",
                             "velmora_run_duration_seconds 28.400\n",
                             "velmora_last_run_timestamp_seconds 1797120028\n"}) {
        EXPECT_NE(passing.find(line), std::string::npos) << line << "\n" << passing;
    }

    RunRecord failed = Record({{"Upload Folder", Outcome::Failed, 60.2}});
    failed.runFailed = true;
    const std::string failing = Metrics(failed);
    EXPECT_EQ(PromtoolCheck(failing), "");
    // A test that never ran still reports success 0 but has no duration series at all, which the
    // EXPECT_EQ against npos below confirms.
    EXPECT_NE(failing.find("velmora_sync_test_success{test=\"upload_folder\"} 0\n"),
              std::string::npos);
    EXPECT_NE(failing.find("velmora_sync_test_success{test=\"download_file\"} 0\n"),
              std::string::npos);
    EXPECT_EQ(failing.find("velmora_sync_test_duration_seconds{test=\"download_file\"}"),
              std::string::npos);
    EXPECT_NE(failing.find("velmora_run_success 0\n"), std::string::npos);

    RunRecord unusable = Record({});
    unusable.problem = "Dropbox is not running on this computer.";
    // Without results, no per-test series is written, only the run-level metrics with
    // velmora_run_success 0.
    const std::string none = Metrics(unusable);
    EXPECT_EQ(PromtoolCheck(none), "");
    EXPECT_EQ(none.find("velmora_sync_test"), std::string::npos) << none;
    EXPECT_NE(none.find("velmora_run_success 0\n"), std::string::npos);
}

TEST(AtomicFile, ReplacesTheFileAsAWholeAndLeavesNothingBehind) {
    TempDir dir;
    const std::string path = dir.file("velmora.prom");
    WriteAll(path, "old contents\n");
    std::ifstream reader(path);  // a reader that opened the old file keeps reading all of it
    // The open reader keeps seeing the old text after the write. That holds when the new contents
    // arrive as a new file renamed into place, not when the old file is rewritten.
    WriteFileAtomically(path, "new contents\n", 0644);
    EXPECT_EQ(ReadAll(path), "new contents\n");
    std::string old;
    std::getline(reader, old);
    EXPECT_EQ(old, "old contents");
    struct stat status {};
    ASSERT_EQ(::stat(path.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0644U);
    // Exactly one directory entry means no temporary file was left beside the target.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);

    // A parent folder that does not exist must raise std::runtime_error instead of creating
    // anything.
    EXPECT_THROW(WriteFileAtomically(dir.file("missing/velmora.prom"), "x", 0644),
                 std::runtime_error);
    const std::string directory = dir.file("sub");
    fs::create_directory(directory);
    EXPECT_THROW(WriteFileAtomically(directory, "x", 0644), std::runtime_error)
        << "renaming a file over a directory fails";
    EXPECT_TRUE(fs::is_empty(directory));
    // The two entries are velmora.prom and "sub", which shows the failed rename cleaned up its
    // temporary file.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2)
        << "the temporary file was removed";
}
