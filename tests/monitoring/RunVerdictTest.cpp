// The verdict on a run: state, reason, exit status and whether all passed, from one record.
#include <gtest/gtest.h>

#include <cctype>
#include <ostream>

#include "cli/NagiosReport.h"
#include "cli/SavedRun.h"
#include "cli/Verdict.h"
#include "tests/monitoring/RunRecords.h"

namespace {

using testing_support::kRunEnd;
using testing_support::MadeRun;
using testing_support::PassingResults;

// Adds an optional problem text and the runFailed flag to MadeRun's 28.4 s run.
RunRecord Record(std::vector<TestResult> results, std::string problem = {},
                 bool runFailed = false) {
    RunRecord record = MadeRun(std::move(results));
    record.problem = std::move(problem);
    record.runFailed = runFailed;
    return record;
}

// Upload File's time can be set so a case can cross the {7, 9} thresholds.
RunRecord Passing(double uploadFileSeconds = 5.6) {
    return Record(PassingResults(uploadFileSeconds));
}

// Takes the record by value and returns the changed copy, so cases can be built inline in the
// table. The index must name an existing result.
RunRecord WithResult(RunRecord record, std::size_t index, Outcome outcome, double seconds) {
    record.results[index].outcome = outcome;
    record.results[index].seconds = seconds;
    return record;
}

// A saved run read back after the given number of seconds, as --from-json --max-age sees it.
RunRecord Replayed(RunRecord record, std::int64_t ageSeconds, double maxAgeSeconds) {
    // The age is measured against kRunEnd + ageSeconds. An empty string means the run is young
    // enough, and only then does the record stay as it was. For example, with a limit of 3600, an
    // age of 3600 leaves it Ok while 7200 makes it Unknown.
    const std::string problem = SavedRunAgeProblem(record, maxAgeSeconds, kRunEnd + ageSeconds);
    if (!problem.empty()) {
        record.problem = problem;
    }
    return record;
}

// outputsWritten is passed as JudgeRun's third argument and says whether the textfile and JSON
// outputs could be written.
struct VerdictCase {
    const char* what;
    RunRecord record;
    NagiosThresholds thresholds;
    bool outputsWritten;
    NagiosState state;
    int exitStatus;
    bool allPassed;
    const char* reason;
};

// A failing case is named by what it checks, not shown as bytes.
void PrintTo(const VerdictCase& c, std::ostream* out) {
    *out << c.what;
}

class RunVerdict : public testing::TestWithParam<VerdictCase> {};

TEST_P(RunVerdict, StateReasonAndExitStatusFollowTheRecord) {
    const VerdictCase& c = GetParam();
    const Verdict verdict = JudgeRun(c.record, c.thresholds, c.outputsWritten);
    // The states are compared as their printed names, so a mismatch shows "WARNING" against "OK"
    // rather than bare enum values.
    EXPECT_EQ(NagiosStateText(verdict.state), std::string(NagiosStateText(c.state)));
    EXPECT_EQ(verdict.exitStatus, c.exitStatus);
    EXPECT_EQ(verdict.allPassed, c.allPassed);
    EXPECT_EQ(verdict.reason, c.reason);
}

// Threshold crossings change the state but leave exit status 0. A failure or a test not judged
// gives exit 1, and a run not carried out gives 2. A failed write forces Unknown with exit 2 even
// over a warning, while allPassed stays true. An earlier failure stays Critical, yet still exits
// with 2.
const VerdictCase kCases[] = {
    {"passed", Passing(), {}, true, NagiosState::Ok, 0, true, "5 of 5 tests passed in 28.40 s"},
    {"one failed",
     WithResult(Passing(), 3, Outcome::Failed, 61.0),
     {},
     true,
     NagiosState::Critical,
     1,
     false,
     "Download File failed"},
    {"one not judged",
     WithResult(Passing(), 2, Outcome::NotJudged, 0.0),
     {},
     true,
     NagiosState::Unknown,
     1,
     false,
     "4 of 5 tests passed in 28.40 s; not judged: Delete Cloud File"},
    {"under the warning threshold",
     Passing(6.9),
     {7.0, 9.0},
     true,
     NagiosState::Ok,
     0,
     true,
     "5 of 5 tests passed in 28.40 s"},
    {"warning threshold crossed",
     Passing(8.25),
     {7.0, 9.0},
     true,
     NagiosState::Warning,
     0,
     true,
     "Upload File took 8.25 s (warning above 7 s); 5 of 5 tests passed in 28.40 s"},
    {"critical threshold crossed",
     Passing(9.5),
     {7.0, 9.0},
     true,
     NagiosState::Critical,
     0,
     true,
     "Upload File took 9.50 s (critical above 9 s); 5 of 5 tests passed in 28.40 s"},
    {"not carried out",
     Record({}, "Dropbox is not running on this computer."),
     {},
     true,
     NagiosState::Unknown,
     2,
     false,
     "Dropbox is not running on this computer."},
    {"engine gave up",
     Record({}, "", true),
     {},
     true,
     NagiosState::Unknown,
     2,
     false,
     "unable to run the tests"},
    {"interrupted",
     Record({{"Upload Folder", Outcome::Passed, 5.0}}, "interrupted", true),
     {},
     true,
     NagiosState::Unknown,
     2,
     false,
     "interrupted"},
    {"a failure seen before the interruption stands",
     Record({{"Upload Folder", Outcome::Passed, 5.0}, {"Upload File", Outcome::Failed, 65.1}},
            "interrupted", true),
     {},
     true,
     NagiosState::Critical,
     2,
     false,
     "Upload File failed; interrupted"},
    {"a saved run too old",
     Replayed(Passing(), 7200, 3600.0),
     {},
     true,
     NagiosState::Unknown,
     2,
     false,
     "the last run ended 7200 s ago (2026-12-13T00:00:28Z), longer than --max-age allows"},
    {"a saved run just old enough",
     Replayed(Passing(), 3600, 3600.0),
     {},
     true,
     NagiosState::Ok,
     0,
     true,
     "5 of 5 tests passed in 28.40 s"},
    {"output file not written",
     Passing(),
     {},
     false,
     NagiosState::Unknown,
     2,
     true,
     "an output file could not be written; 5 of 5 tests passed in 28.40 s"},
    {"output file not written over a warning",
     Passing(8.25),
     {7.0, 9.0},
     false,
     NagiosState::Unknown,
     2,
     true,
     "an output file could not be written; 5 of 5 tests passed in 28.40 s"},
    {"a failure stays critical without its files",
     WithResult(Passing(), 0, Outcome::Failed, 60.2),
     {},
     false,
     NagiosState::Critical,
     2,
     false,
     "Upload Folder failed"},
};

// gtest test names may hold only letters, digits and '_', so each other character of "what"
// becomes '_'. "a saved run too old" becomes a_saved_run_too_old. The descriptions must stay
// distinct for the names to be unique.
INSTANTIATE_TEST_SUITE_P(Cases, RunVerdict, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<VerdictCase>& info) {
                             std::string name;
                             for (const char* p = info.param.what; *p != '\0'; ++p) {
                                 // The cast keeps std::isalnum defined for bytes above 127.
                                 name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             }
                             return name;
                         });

}  // namespace
