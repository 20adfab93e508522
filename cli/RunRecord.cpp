#include "cli/RunRecord.h"

#include <ctime>

const TestResult* FindResult(const RunRecord& record, const std::string& name) {
    for (const TestResult& result : record.results) {
        if (result.name == name) {
            return &result;
        }
    }
    return nullptr;
}

std::string IsoTimeUtc(std::int64_t time) {
    const std::time_t value = static_cast<std::time_t>(time);
    std::tm parts{};
    gmtime_r(&value, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return text;
}
