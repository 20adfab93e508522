// The monitoring options of velmora-check: output format, thresholds, the Prometheus
// textfile, the dead-man's-switch ping, and reporting a saved run again.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cli/NagiosReport.h"
#include "common/OptionTable.h"

enum class ReportFormat { Text, Json, Nagios };

struct MonitorOptions {
    ReportFormat format = ReportFormat::Text;
    NagiosThresholds thresholds;
    std::string prometheusTextfile;
    std::string pingUrl;
    std::string jsonFile;  // the JSON document also goes there, replaced atomically
    std::string fromJson;
    std::optional<double> maxAgeSeconds;  // with fromJson: older runs are not carried out
    // A run that has not ended after this long is stopped and not carried out; well inside
    // the five minutes its systemd unit allows.
    double runTimeoutSeconds = 240.0;
};

// The monitoring options' entries of velmora-check's table, writing into `options`.
std::vector<OptionEntry> MonitorOptionEntries(MonitorOptions& options);
// Checks the options together; false with *error set when they do not fit.
bool CheckMonitorOptions(const MonitorOptions& options, std::string* error);
// Whether the arguments ask for the nagios format, so that even bad arguments are answered
// the plugin way (UNKNOWN, exit status 3).
bool NagiosRequested(const std::vector<std::string>& arguments);
// What --help says after the options: the plugin exit statuses and lasting access.
std::string MonitorClosingText();
std::string VersionText();
