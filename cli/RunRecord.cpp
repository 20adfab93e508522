#include "cli/RunRecord.h"

#include <ctime>

#include "common/Text.h"

const std::vector<std::string>& TestNames() {
    static const std::vector<std::string> kNames = {
        "Upload Folder", "Upload File", "Delete Cloud File", "Download File", "Delete Local File"};
    return kNames;
}

const TestResult* FindResult(const RunRecord& record, const std::string& name) {
    for (const TestResult& result : record.results) {
        if (result.name == name) {
            return &result;
        }
    }
    return nullptr;
}

std::string MetricName(const std::string& testName) {
    std::string name = ToLower(testName);
    ReplaceAll(name, " ", "_");
    return name;
}

std::string IsoTimeUtc(std::int64_t time) {
    const std::time_t value = static_cast<std::time_t>(time);
    std::tm parts{};
    gmtime_r(&value, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return text;
}

int PlainExitStatus(const RunRecord& record) {
    if (!record.problem.empty() || record.runFailed) {
        return 2;
    }
    bool allPassed = record.results.size() == TestNames().size();
    for (const TestResult& result : record.results) {
        allPassed = allPassed && result.outcome == 1;
    }
    return allPassed ? 0 : 1;
}

std::string RunSummary(const RunRecord& record) {
    std::string failed;
    std::string inconclusive;
    int passed = 0;
    for (const TestResult& result : record.results) {
        std::string& list = result.outcome == 0 ? failed : inconclusive;
        if (result.outcome == 1) {
            ++passed;
        } else {
            list += (list.empty() ? "" : ", ") + result.name;
        }
    }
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
    std::string counts = std::to_string(passed) + " of " + std::to_string(TestNames().size()) +
                         " tests passed in " + FormatDouble(record.seconds, 2) + " s";
    if (!inconclusive.empty()) {
        return counts + "; not judged: " + inconclusive;
    }
    return counts;
}
