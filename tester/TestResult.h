// The record of one sync test.
#pragma once

#include <string>

#include "tester/Outcome.h"

struct TestResult {
    std::string name;  // one of the five test names of the catalogue
    Outcome outcome = Outcome::NotJudged;
    double seconds = 0.0;  // 0 when not run
};
