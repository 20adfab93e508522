#include "cli/NagiosReport.h"

#include <algorithm>

#include "common/Text.h"

namespace {

// The wait limit of a test plus the slack of its last pause: the perfdata maximum. A
// test whose last check was slow can pass it by a little; its value is shown at the maximum.
constexpr int kLongestTestSeconds = 65;

// The status text may not contain the perfdata separator or a line break.
std::string PluginText(std::string text) {
    ReplaceAll(text, "|", "/");
    ReplaceAll(text, "\n", " ");
    while (!text.empty() && (text.back() == '.' || text.back() == ' ')) {
        text.pop_back();
    }
    return text;
}

std::string Threshold(const std::optional<double>& value) {
    return value ? SecondsText(*value) : std::string();
}

std::string Perfdata(const RunRecord& record, const NagiosThresholds& thresholds) {
    std::string data;
    for (const SyncTestEntry& test : kSyncTests) {
        const TestResult* result = FindResult(record, test.name);
        // Only a judged test has a duration worth plotting.
        const bool measured =
            result != nullptr && result->outcome != Outcome::NotJudged && result->seconds > 0.0;
        const double seconds =
            measured ? std::min(result->seconds, static_cast<double>(kLongestTestSeconds)) : 0.0;
        data +=
            (data.empty() ? "" : " ") + ("'" + std::string(test.metric) + "'=") +
            (measured ? FormatDouble(seconds, record.precise ? 3 : 2) + "s" : std::string("U")) +
            ";" + Threshold(thresholds.warning) + ";" + Threshold(thresholds.critical) + ";0;" +
            std::to_string(kLongestTestSeconds);
    }
    return data;
}

}  // namespace

const char* NagiosStateText(NagiosState state) {
    switch (state) {
        case NagiosState::Ok:
            return "OK";
        case NagiosState::Warning:
            return "WARNING";
        case NagiosState::Critical:
            return "CRITICAL";
        case NagiosState::Unknown:
            break;
    }
    return "UNKNOWN";
}

std::string NagiosUnknownLine(const std::string& message) {
    return std::string("VELMORA UNKNOWN - ") + PluginText(message) + "\n";
}

std::string NagiosLine(const RunRecord& record, const Verdict& verdict,
                       const NagiosThresholds& thresholds) {
    return std::string("VELMORA ") + NagiosStateText(verdict.state) + " - " +
           PluginText(verdict.reason) + " | " + Perfdata(record, thresholds) + "\n";
}
