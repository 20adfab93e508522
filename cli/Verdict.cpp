/*
 * Turns one RunRecord into a Verdict. JudgeRun builds the summary through RunSummary and picks the
 * state: any failed test makes it CRITICAL, a run whose tests did not all pass makes it UNKNOWN,
 * and otherwise ApplyThresholds checks the slowest test. A run whose output files were not written
 * is then moved down to UNKNOWN. The exit status is decided separately from the same facts.
 */
#include "cli/Verdict.h"

#include <tuple>

#include "common/Text.h"

namespace {

// One line saying how the run went: "5 of 5 tests passed in 28.40 s", "Upload Folder
// failed", or the problem.
std::string RunSummary(const RunRecord& record) {
    std::string failed;
    std::string inconclusive;
    int passed = 0;
    for (const TestResult& result : record.results) {
        // Every outcome other than Passed or Failed goes into the not-judged list; for a passed
        // test the list is bound but not used.
        std::string& list = result.outcome == Outcome::Failed ? failed : inconclusive;
        if (result.outcome == Outcome::Passed) {
            ++passed;
        } else {
            list += (list.empty() ? "" : ", ") + result.name;
        }
    }
    // Failed tests come before the run's problem, so "Upload Folder failed; interrupted" keeps the
    // failure in view.
    if (!failed.empty()) {
        // What the client was seen doing stands, also in a run that was then stopped.
        return failed + " failed" + (record.problem.empty() ? "" : "; " + record.problem);
    }
    if (!record.problem.empty()) {
        return record.problem;
    }
    if (record.runFailed) {
        return "unable to run the tests";
    }
    std::string counts = std::to_string(passed) + " of " + std::to_string(kSyncTests.size()) +
                         " tests passed in " + FormatDouble(record.seconds, 2) + " s";
    if (!inconclusive.empty()) {
        return counts + "; not judged: " + inconclusive;
    }
    return counts;
}

bool AllPassed(const RunRecord& record) {
    // A record with more or fewer results than kSyncTests does not count as all passed, even when
    // every result it has passed.
    if (!record.problem.empty() || record.runFailed || record.results.size() != kSyncTests.size()) {
        return false;
    }
    for (const TestResult& result : record.results) {
        if (result.outcome != Outcome::Passed) {
            return false;
        }
    }
    return true;
}

bool AnyFailed(const RunRecord& record) {
    for (const TestResult& result : record.results) {
        if (result.outcome == Outcome::Failed) {
            return true;
        }
    }
    return false;
}

const TestResult* Slowest(const RunRecord& record) {
    const TestResult* slowest = nullptr;
    for (const TestResult& result : record.results) {
        if (slowest == nullptr || result.seconds > slowest->seconds) {
            slowest = &result;
        }
    }
    return slowest;
}

// A run whose five tests passed: OK, or the first threshold its slowest test crosses.
void ApplyThresholds(const RunRecord& record, const NagiosThresholds& thresholds,
                     Verdict& verdict) {
    const TestResult* slowest = Slowest(record);
    // Critical is tried first, so a test above both limits is reported as critical. With critical
    // 9 and warning 5, a slowest test of 9.5 s gives CRITICAL and a reason that starts "... took
    // 9.50 s (critical above 9 s); ".
    for (const auto& [limit, state, what] :
         {std::tuple(thresholds.critical, NagiosState::Critical, "critical"),
          std::tuple(thresholds.warning, NagiosState::Warning, "warning")}) {
        if (limit && slowest->seconds > *limit) {
            verdict.state = state;
            verdict.reason = slowest->name + " took " +
                             FormatDouble(slowest->seconds, record.precise ? 3 : 2) + " s (" +
                             what + " above " + SecondsText(*limit) + " s); " + verdict.reason;
            return;
        }
    }
}

}  // namespace

std::string SecondsText(double seconds) {
    std::string text = FormatDouble(seconds, 3);
    // With three decimals, 8.500 becomes 8.5, and 8.000 becomes 8 once the bare point is dropped
    // too.
    while (text.back() == '0') {
        text.pop_back();
    }
    if (text.back() == '.') {
        text.pop_back();
    }
    return text;
}

Verdict JudgeRun(const RunRecord& record, const NagiosThresholds& thresholds, bool outputsWritten) {
    Verdict verdict;
    verdict.allPassed = AllPassed(record);
    verdict.summary = RunSummary(record);
    verdict.reason = verdict.summary;
    const bool carriedOut = record.problem.empty() && !record.runFailed;
    // Example: a carried-out run with its files written and one failed test gives 1 and CRITICAL;
    // the same run without its files gives 2 and stays CRITICAL.
    verdict.exitStatus = !outputsWritten || !carriedOut ? 2 : verdict.allPassed ? 0 : 1;
    if (AnyFailed(record)) {
        verdict.state = NagiosState::Critical;
    } else if (!verdict.allPassed) {
        verdict.state = NagiosState::Unknown;
    } else {
        verdict.state = NagiosState::Ok;
        ApplyThresholds(record, thresholds, verdict);
    }
    if (!outputsWritten && verdict.state != NagiosState::Critical) {
        // The run's files are part of what was asked for: without them the probe did not do
        // its job.
        verdict.state = NagiosState::Unknown;
        // The reason is rebuilt from the summary, so any threshold text in front of it is dropped.
        verdict.reason = "an output file could not be written; " + verdict.summary;
    }
    return verdict;
}
