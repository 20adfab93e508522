// Command-line options of velmora-check.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cli/MonitorOptions.h"
#include "common/OptionTable.h"

struct CheckOptions {
    std::string dropboxFolder;  // default: the user's ~/Dropbox
    std::string tokenVariable = "VELMORA_ACCESS_TOKEN";
    std::string tokenFile;
    std::string csvFile;
    std::string transcriptFile;
    bool quiet = false;
    bool keepFailed = false;  // leave the test folders of earlier runs in place
    bool precise = false;     // millisecond timing instead of 5-second checks
    MonitorOptions monitor;
};

struct CheckParse {
    std::optional<CheckOptions> options;
    std::string message;   // help text or the error
    int exitCode = 0;      // 2 for bad arguments; 3 with --format nagios, also for help
    bool isError = false;  // message goes to standard error
};

// velmora-check's options, each declared once, writing into `options`.
OptionTable CheckOptionTable(CheckOptions& options);
CheckParse ParseCheckOptions(const std::vector<std::string>& arguments);
// The user's home directory from the password database.
std::string UserHome();
// The access token from --token-file or the environment; empty with `problem` set when
// there is none.
std::string ReadAccessToken(const CheckOptions& options, std::string& problem);
// Why a result file could not be written at `path`; empty when it can. Checked before the
// half-minute run, so a typo does not cost the run.
std::string OutputPathProblem(const std::string& path);
