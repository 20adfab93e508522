// What one velmora-check run leaves for its reports: when it ran, on which folder, the
// engine's results and transcript, and whether it could be carried out at all.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tester/TestCatalogue.h"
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

// A test's result in the record; null when the test never ran.
const TestResult* FindResult(const RunRecord& record, const std::string& name);
// "2026-12-13T01:05:09Z".
std::string IsoTimeUtc(std::int64_t time);
