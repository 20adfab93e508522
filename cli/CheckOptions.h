// Command-line options of velmora-check.
#pragma once

#include <optional>
#include <string>
#include <vector>

struct CheckOptions {
    std::string dropboxFolder;  // default: the user's ~/Dropbox
    std::string tokenVariable = "VELMORA_ACCESS_TOKEN";
    std::string tokenFile;
    std::string csvFile;
    std::string transcriptFile;
    bool quiet = false;
};

struct CheckParse {
    std::optional<CheckOptions> options;
    std::string message;  // help text or the error
    int exitCode = 0;
};

CheckParse ParseCheckOptions(const std::vector<std::string>& arguments);
std::string CheckHelpText();
// The user's home directory from the password database.
std::string UserHome();
