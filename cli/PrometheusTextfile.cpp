#include "cli/PrometheusTextfile.h"

#include "common/Text.h"

namespace {

std::string Family(const char* name, const char* help, const std::string& samples) {
    if (samples.empty()) {
        return {};
    }
    return std::string("# HELP ") + name + " " + help + "\n# TYPE " + name + " gauge\n" + samples;
}

std::string Sample(const char* name, const std::string& test, const std::string& value) {
    return std::string(name) + (test.empty() ? "" : "{test=\"" + MetricName(test) + "\"}") + " " +
           value + "\n";
}

}  // namespace

std::string PrometheusMetrics(const RunRecord& record) {
    std::string success;
    std::string duration;
    // Per-test samples only once the tests started: a run that could not be carried out
    // says nothing about the client.
    if (!record.results.empty()) {
        for (const std::string& name : TestNames()) {
            const TestResult* result = FindResult(record, name);
            success += Sample("velmora_sync_test_success", name,
                              result != nullptr && result->outcome == 1 ? "1" : "0");
            if (result != nullptr && result->seconds > 0.0) {
                duration += Sample("velmora_sync_test_duration_seconds", name,
                                   FormatDouble(result->seconds, 3));
            }
        }
    }
    return Family("velmora_sync_test_success",
                  "Whether the sync test passed in the last run (1) or not (0).", success) +
           Family("velmora_sync_test_duration_seconds",
                  "How long the sync test took in the last run.", duration) +
           Family("velmora_run_success", "Whether all five sync tests passed in the last run.",
                  Sample("velmora_run_success", "", PlainExitStatus(record) == 0 ? "1" : "0")) +
           Family("velmora_run_duration_seconds", "How long the last run took.",
                  Sample("velmora_run_duration_seconds", "", FormatDouble(record.seconds, 3))) +
           Family("velmora_last_run_timestamp_seconds",
                  "When the last run ended, in seconds since the epoch.",
                  Sample("velmora_last_run_timestamp_seconds", "", std::to_string(record.endTime)));
}
