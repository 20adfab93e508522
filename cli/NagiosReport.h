// The run as a monitoring plugin reports it: one status line
// "VELMORA OK|WARNING|CRITICAL|UNKNOWN - reason | perfdata"; the exit status is the state.
#pragma once

#include <string>

#include "cli/RunRecord.h"
#include "cli/Verdict.h"

// The verdict's state and reason, and one perfdata item per test with the thresholds; with
// its newline.
std::string NagiosLine(const RunRecord& record, const Verdict& verdict,
                       const NagiosThresholds& thresholds);
// The status line for a run that never started (bad options): UNKNOWN with the message.
std::string NagiosUnknownLine(const std::string& message);
const char* NagiosStateText(NagiosState state);
