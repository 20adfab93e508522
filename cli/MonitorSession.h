// Turns one velmora-check run into its reports: the chosen format on standard output, the
// Prometheus textfile and the ping, and the exit status that goes with them.
#pragma once

#include <chrono>
#include <optional>
#include <set>
#include <string>

#include "cli/CheckOptions.h"
#include "cli/RunRecord.h"
#include "cli/Verdict.h"

class DropboxTest;

class MonitorSession {
  public:
    // Notes the start and sends the start ping.
    explicit MonitorSession(const CheckOptions& options);

    // Whether the transcript goes to standard output as it happens (text format only).
    bool streamsTranscript() const;
    // The run could not be carried out: says why on standard error, reports, returns the
    // exit status.
    int notCarriedOut(const std::string& problem);
    // Checks before the run that every file it is to write (CSV, transcript, textfile,
    // JSON document) can be written, so a typo does not cost the half-minute run. When one
    // cannot, reports the run as not carried out, with the files that can be written, and
    // returns the exit status.
    std::optional<int> checkOutputs();
    // The engine ran; written: whether the CSV and transcript files were written; problem:
    // why the run was not carried out, empty when it was or when a test's failure ended it.
    int finish(const DropboxTest& test, bool runFailed, bool written,
               const std::string& problem = {});
    // Reports a saved run (--from-json) again.
    int replay(const RunRecord& record);

  private:
    // written: whether the files written so far were; fresh: a run of this process, not a
    // saved one. Returns the exit status.
    int report(bool written, bool fresh);
    // Writes one of the run's files, unless it was found unusable before the run; false
    // when it could not be written.
    bool writeOutput(const std::string& path, const std::string& contents);
    // Prints the report in the chosen format; returns the line the ping carries.
    std::string print(const Verdict& verdict, bool fresh);
    void ping(bool success, const std::string& summary);
    int exitStatus(const Verdict& verdict) const;

    const CheckOptions& _options;
    RunRecord _record;
    std::chrono::steady_clock::time_point _started;
    std::set<std::string> _unwritable;  // output files found unusable before the run
};
