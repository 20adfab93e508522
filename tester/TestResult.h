// The record of one sync test.
#pragma once

#include <cstdint>
#include <string>

struct TestResult {
    std::string name;           // one of the five test names
    std::int32_t outcome = -1;  // 1 passed, 0 failed, -1 not applicable
    double seconds = 0.0;       // 0 when not run
};
