// What one velmora-check run leaves for its reports: when it ran, on which folder, the
// engine's results and transcript, and whether it could be carried out at all.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tester/TestResult.h"

struct RunRecord {
    std::string version;
    std::int64_t startTime = 0;  // seconds since the epoch
    std::int64_t endTime = 0;
    double seconds = 0.0;  // the run's own duration, finer than endTime - startTime
    std::string folder;
    std::vector<TestResult> results;
    std::string transcript;
    // Empty when the run was carried out; else why not ("Dropbox is not running on this
    // computer.", "no access token: ...").
    std::string problem;
    // The engine gave up (test folder not made or not uploaded); the results so far stand.
    bool runFailed = false;
    // Timed to the millisecond (--precise): durations are shown with three decimals.
    bool precise = false;
};

// The five tests in the engine's order.
const std::vector<std::string>& TestNames();
// A test's result in the record; null when the test never ran.
const TestResult* FindResult(const RunRecord& record, const std::string& name);
// "upload_folder" for "Upload Folder".
std::string MetricName(const std::string& testName);
// "2026-12-13T01:05:09Z".
std::string IsoTimeUtc(std::int64_t time);
// The exit status of the text and JSON formats: 0 all five passed, 1 some did not,
// 2 the run could not be carried out.
int PlainExitStatus(const RunRecord& record);
// One line saying how the run went: "5 of 5 tests passed in 28.40 s", "Upload Folder
// failed", or the problem.
std::string RunSummary(const RunRecord& record);
