// The verdict on one velmora-check run, decided once from its record and the thresholds: the
// state a monitoring plugin reports, the reason in words and the exit status of the text and
// JSON formats. Every format (exit status, nagios line, JSON, textfile, ping) only renders it.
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

struct Verdict {
    // A failed test is CRITICAL, also when its failure ended the run; a run that could not be
    // carried out, or whose tests could not all be judged, is UNKNOWN; otherwise the slowest
    // test against the thresholds decides.
    NagiosState state = NagiosState::Unknown;
    // How the tests went: "5 of 5 tests passed in 28.40 s", "Upload Folder failed", or the
    // problem.
    std::string summary;
    // The summary, with what else decided the state in front ("Upload File took 9.50 s
    // (critical above 9 s); ...", "an output file could not be written; ...").
    std::string reason;
    // Of the text and JSON formats: 0 all five passed, 1 some did not, 2 the run could not be
    // carried out or an output file could not be written.
    int exitStatus = 2;
    // All five tests passed, whatever became of the output files.
    bool allPassed = false;
};

// outputsWritten: whether every file the run was asked to write was written. Without them
// the probe did not do its job: exit status 2 and UNKNOWN (a failed test stays CRITICAL).
Verdict JudgeRun(const RunRecord& record, const NagiosThresholds& thresholds,
                 bool outputsWritten = true);
// Seconds as the user gave them, to the millisecond without trailing zeros: "8", "8.5",
// "5.035".
std::string SecondsText(double seconds);
