// Command-line options of velmora-check.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cli/MonitorOptions.h"

struct CheckOptions {
    std::string dropboxFolder;  // default: the user's ~/Dropbox
    std::string tokenVariable = "VELMORA_ACCESS_TOKEN";
    std::string tokenFile;
    std::string csvFile;
    std::string transcriptFile;
    bool quiet = false;
    MonitorOptions monitor;
};

struct CheckParse {
    std::optional<CheckOptions> options;
    std::string message;   // help text or the error
    int exitCode = 0;      // 2 for bad arguments; 3 with --format nagios, also for help
    bool isError = false;  // message goes to standard error
};

CheckParse ParseCheckOptions(const std::vector<std::string>& arguments);
std::string CheckHelpText();
// The user's home directory from the password database.
std::string UserHome();
