// The results of a run as a table for the terminal and as CSV.
#pragma once

#include <string>
#include <vector>

#include "tester/TestResult.h"

// Durations with two decimals, or the given number (three for precise timing).
std::string ResultsTable(const std::vector<TestResult>& results, int decimals = 2);
// Header and one line per result, "\n" between lines and none after the last; non-empty
// fields in double quotes (inner quotes doubled), empty fields empty.
std::string ResultsCsv(const std::vector<TestResult>& results, int decimals = 2);
