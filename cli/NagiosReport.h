// The run as a monitoring plugin reports it: one status line
// "VELMORA OK|WARNING|CRITICAL|UNKNOWN - text | perfdata" and the matching exit status.
#pragma once

#include <optional>
#include <string>

#include "cli/RunRecord.h"

enum class NagiosState { Ok = 0, Warning = 1, Critical = 2, Unknown = 3 };

// Per-test duration thresholds in seconds; a test that took longer crosses them.
struct NagiosThresholds {
    std::optional<double> warning;
    std::optional<double> critical;
};

struct NagiosReport {
    NagiosState state = NagiosState::Unknown;
    std::string line;  // with its newline
};

// A failed test is CRITICAL, also when its failure ended the run; a run that could not be
// carried out, or whose tests could not all be judged, is UNKNOWN; otherwise the slowest
// test against the thresholds decides.
NagiosReport MakeNagiosReport(const RunRecord& record, const NagiosThresholds& thresholds);
// The status line for a run that never started (bad options): UNKNOWN with the message.
std::string NagiosUnknownLine(const std::string& message);
const char* NagiosStateText(NagiosState state);
