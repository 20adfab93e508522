// Hand-made run records for the tests of the verdict and of the report formats.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "cli/RunRecord.h"

namespace testing_support {

// When the hand-made runs end: 2026-12-13T00:00:28Z.
constexpr std::int64_t kRunEnd = 1797120028;

// A run of 28.4 s that ended at kRunEnd with these results; nothing else is set.
inline RunRecord MadeRun(std::vector<TestResult> results) {
    RunRecord record;
    record.startTime = kRunEnd - 28;
    record.endTime = kRunEnd;
    record.seconds = 28.4;
    record.results = std::move(results);
    return record;
}

// The five tests passed, each in about five and a half seconds.
inline std::vector<TestResult> PassingResults(double uploadFileSeconds = 5.6) {
    return {{"Upload Folder", Outcome::Passed, 5.5},
            {"Upload File", Outcome::Passed, uploadFileSeconds},
            {"Delete Cloud File", Outcome::Passed, 5.51},
            {"Download File", Outcome::Passed, 5.52},
            {"Delete Local File", Outcome::Passed, 5.53}};
}

}  // namespace testing_support
