#include "cli/SavedRun.h"

#include <cmath>
#include <cstring>

#include "cli/JsonReport.h"
#include "cli/LimitedFile.h"
#include "common/Text.h"

namespace {

// Far above what a test or a run takes: a value beyond is not a measurement.
constexpr double kMaxTestSeconds = 3600.0;
constexpr double kMaxRunSeconds = 86400.0;
// Clocks that were stepped back a little must not make a fresh run look forged.
constexpr std::int64_t kClockSlackSeconds = 300;
constexpr std::size_t kMaxFieldBytes = 4096;
constexpr std::size_t kMaxLineBytes = 2048;

bool SaneSeconds(double seconds, double limit) {
    return std::isfinite(seconds) && seconds >= 0.0 && seconds <= limit;
}

std::string CleanTranscript(const std::string& transcript) {
    std::string clean;
    std::size_t start = 0;
    while (start < transcript.size()) {
        const std::size_t end = transcript.find('\n', start);
        const std::size_t length = end == std::string::npos ? std::string::npos : end - start;
        clean += OneLineServerText(transcript.substr(start, length), kMaxLineBytes) + "\n";
        start = end == std::string::npos ? transcript.size() : end + 1;
    }
    return clean;
}

}  // namespace

std::string CheckSavedRun(RunRecord& record, std::int64_t now) {
    if (record.results.size() > kSyncTests.size()) {
        return "its results are not the five tests in order";
    }
    for (std::size_t i = 0; i < record.results.size(); ++i) {
        if (record.results[i].name != kSyncTests[i].name) {
            return "its results are not the five tests in order";
        }
        if (!SaneSeconds(record.results[i].seconds, kMaxTestSeconds)) {
            return record.results[i].name + " took an impossible time";
        }
    }
    if (!SaneSeconds(record.seconds, kMaxRunSeconds)) {
        return "the run took an impossible time";
    }
    if (record.endTime < record.startTime) {
        return "it ends before it starts";
    }
    if (record.endTime > now + kClockSlackSeconds) {
        return "it ends in the future (" + IsoTimeUtc(record.endTime) + ")";
    }
    record.version = OneLineServerText(record.version, 64);
    record.folder = OneLineServerText(record.folder, kMaxFieldBytes);
    record.problem = OneLineServerText(record.problem, kMaxFieldBytes);
    record.transcript = CleanTranscript(record.transcript);
    return {};
}

std::optional<RunRecord> ReadSavedRun(const std::string& path, std::int64_t now,
                                      std::string* problem) {
    const LimitedRead read = ReadLimitedFile(path, {kMaxSavedRunBytes, false});
    switch (read.problem) {
        case ReadProblem::None:
            break;
        case ReadProblem::TooLarge:
            *problem = "larger than " + SizeText(kMaxSavedRunBytes);
            return std::nullopt;
        case ReadProblem::NotRegular:
            *problem = "not a regular file";
            return std::nullopt;
        case ReadProblem::System:
        case ReadProblem::OtherOwner:
        case ReadProblem::Shared:
            *problem = std::strerror(read.error);
            return std::nullopt;
    }
    std::optional<RunRecord> record = ParseJsonReport(read.text, problem);
    if (record) {
        *problem = CheckSavedRun(*record, now);
        if (!problem->empty()) {
            return std::nullopt;
        }
    }
    return record;
}

std::string SavedRunAgeProblem(const RunRecord& record, std::optional<double> maxAgeSeconds,
                               std::int64_t now) {
    const std::int64_t age = now - record.endTime;
    if (!maxAgeSeconds || static_cast<double>(age) <= *maxAgeSeconds) {
        return {};
    }
    return "the last run ended " + std::to_string(age) + " s ago (" + IsoTimeUtc(record.endTime) +
           "), longer than --max-age allows";
}
