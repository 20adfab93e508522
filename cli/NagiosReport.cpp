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

// A threshold as the user gave it: "8", "8.5", "5.035".
std::string Number(double value) {
    std::string text = FormatDouble(value, 3);
    while (text.back() == '0') {
        text.pop_back();
    }
    if (text.back() == '.') {
        text.pop_back();
    }
    return text;
}

std::string Threshold(const std::optional<double>& value) {
    return value ? Number(*value) : std::string();
}

std::string Perfdata(const RunRecord& record, const NagiosThresholds& thresholds) {
    std::string data;
    for (const std::string& name : TestNames()) {
        const TestResult* result = FindResult(record, name);
        // Only a judged test has a duration worth plotting.
        const bool measured = result != nullptr && result->outcome != -1 && result->seconds > 0.0;
        const double seconds =
            measured ? std::min(result->seconds, static_cast<double>(kLongestTestSeconds)) : 0.0;
        data +=
            (data.empty() ? "" : " ") + ("'" + MetricName(name) + "'=") +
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

NagiosReport MakeNagiosReport(const RunRecord& record, const NagiosThresholds& thresholds) {
    NagiosReport report;
    bool failed = false;
    bool allJudged = record.results.size() == TestNames().size();
    const TestResult* slowest = nullptr;
    for (const TestResult& result : record.results) {
        failed = failed || result.outcome == 0;
        allJudged = allJudged && result.outcome == 1;
        if (slowest == nullptr || result.seconds > slowest->seconds) {
            slowest = &result;
        }
    }
    std::string text = RunSummary(record);
    if (failed) {
        report.state = NagiosState::Critical;
    } else if (!record.problem.empty() || record.runFailed || !allJudged) {
        report.state = NagiosState::Unknown;
    } else {
        report.state = NagiosState::Ok;
        auto crosses = [&](const std::optional<double>& limit, NagiosState state,
                           const char* what) {
            if (report.state == NagiosState::Ok && limit && slowest != nullptr &&
                slowest->seconds > *limit) {
                report.state = state;
                text = slowest->name + " took " +
                       FormatDouble(slowest->seconds, record.precise ? 3 : 2) + " s (" + what +
                       " above " + Number(*limit) + " s); " + text;
            }
        };
        crosses(thresholds.critical, NagiosState::Critical, "critical");
        crosses(thresholds.warning, NagiosState::Warning, "warning");
    }
    report.line = std::string("VELMORA ") + NagiosStateText(report.state) + " - " +
                  PluginText(text) + " | " + Perfdata(record, thresholds) + "\n";
    return report;
}
