// The start-up report: what a support engineer needs first, written when logging starts.
// Every line comes from a system query that may fail; a failure costs one "(ignored)" line
// and a default value, never the start of the program.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "common/LogTrace.h"

// The queries behind the report's lines; System() gives the real ones, tests their own.
struct StartupQueries {
    std::function<std::string()> productVersion;  // "1, 3, 0, 49"; empty: no version data
    std::function<std::string()> productName;
    std::function<std::string()> osDescription;
    std::function<std::string(bool qualified)> userName;
    std::function<std::int64_t()> bootTime;
    std::function<std::int32_t()> uptime;
    std::function<std::string()> desktop;
    std::function<std::int32_t()> sessionId;
    std::function<bool()> vistaOrLater;
    std::function<bool()> elevated;
    std::function<bool()> depEnabled;
    std::function<bool()> depAlwaysOn;

    static StartupQueries System();
};

// Writes the report's lines into the log.
void WriteStartupReport(const StartupQueries& queries = StartupQueries::System());

// Starts logging to directory + "/" + name when the directory exists, then writes the
// start-up report. When the directory does not exist nothing else runs.
void StartLoggingIfNecessary(const std::string& directory, const std::string& name,
                             int maximumKilobytes = LogTrace::kDefaultMaximumKilobytes,
                             const StartupQueries& queries = StartupQueries::System());
