#include "cli/PrometheusTextfile.h"

#include "common/Text.h"

namespace {

std::string Family(const char* name, const char* help, const std::string& samples) {
    if (samples.empty()) {
        return {};
    }
    return std::string("# HELP ") + name + " " + help + "\n# TYPE " + name + " gauge\n" + samples;
}

// test: the metric name of a sync test, or null for a sample of the whole run.
std::string Sample(const char* name, const char* test, const std::string& value) {
    return std::string(name) + (test == nullptr ? "" : "{test=\"" + std::string(test) + "\"}") +
           " " + value + "\n";
}

}  // namespace

std::string PrometheusMetrics(const RunRecord& record, const Verdict& verdict) {
    std::string success;
    std::string duration;
    // Per-test samples only once the tests started: a run that could not be carried out
    // says nothing about the client.
    if (!record.results.empty()) {
        for (const SyncTestEntry& test : kSyncTests) {
            const TestResult* result = FindResult(record, test.name);
            success += Sample("velmora_sync_test_success", test.metric,
                              result != nullptr && result->outcome == Outcome::Passed ? "1" : "0");
            if (result != nullptr && result->seconds > 0.0) {
                duration += Sample("velmora_sync_test_duration_seconds", test.metric,
                                   FormatDouble(result->seconds, 3));
            }
        }
    }
    return Family("velmora_sync_test_success",
                  "Whether the sync test passed in the last run (1) or not (0).", success) +
           Family("velmora_sync_test_duration_seconds",
                  "How long the sync test took in the last run.", duration) +
           Family("velmora_run_success", "Whether all five sync tests passed in the last run.",
                  Sample("velmora_run_success", nullptr, verdict.allPassed ? "1" : "0")) +
           Family(
               "velmora_run_duration_seconds", "How long the last run took.",
               Sample("velmora_run_duration_seconds", nullptr, FormatDouble(record.seconds, 3))) +
           Family("velmora_last_run_timestamp_seconds",
                  "When the last run ended, in seconds since the epoch.",
                  Sample("velmora_last_run_timestamp_seconds", nullptr,
                         std::to_string(record.endTime)));
}
