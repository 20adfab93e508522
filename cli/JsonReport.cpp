/*
 * Writes a finished run as an ordered JSON document and reads such a document back into a
 * RunRecord, so a saved run can be reported again. JsonReport and ParseJsonReport must agree on
 * every field name. Outcomes go through OutcomeName in both directions, times through IsoTimeUtc
 * and ParseIsoTime, and the transcript through Lines and a rejoin. The round trip is not exact:
 * seconds are rounded to three decimals, every transcript line gains a newline, and description
 * and exit_status are written but never read.
 */
#include "cli/JsonReport.h"

#include <cmath>
#include <ctime>
#include <nlohmann/json.hpp>

#include "tester/TestCatalogue.h"

// Fields in the order a reader looks for them.
using Json = nlohmann::ordered_json;

namespace {

// Rounds seconds to three decimal places rather than converting them: 1.23456 becomes 1.235.
double Milliseconds(double seconds) {
    return std::round(seconds * 1000.0) / 1000.0;
}

// The outcome as the document spells it.
const char* OutcomeName(Outcome outcome) {
    switch (outcome) {
        case Outcome::Passed:
            return "passed";
        case Outcome::Failed:
            return "failed";
        case Outcome::NotJudged:
            break;
    }
    // NotJudged, and any value outside the listed cases, is written as "not_applicable".
    return "not_applicable";
}

std::optional<Outcome> OutcomeFromName(const std::string& name) {
    // Reading tries each outcome through OutcomeName, so the written and read spellings cannot
    // drift apart.
    for (const Outcome outcome : {Outcome::Passed, Outcome::Failed, Outcome::NotJudged}) {
        if (name == OutcomeName(outcome)) {
            return outcome;
        }
    }
    return std::nullopt;
}

// Splits on newlines without a trailing empty entry: "a\n\nb\n" gives "a", "" and "b", and an
// empty text gives no lines.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        lines.push_back(text.substr(start, end == std::string::npos ? end : end - start));
        start = end == std::string::npos ? text.size() : end + 1;
    }
    return lines;
}

// "2026-12-13T01:05:09Z" back to seconds since the epoch.
std::optional<std::int64_t> ParseIsoTime(const std::string& text) {
    std::tm parts{};
    // The whole text must match, ending in the literal Z. timegm then reads the fields as UTC, not
    // local time.
    const char* end = strptime(text.c_str(), "%Y-%m-%dT%H:%M:%SZ", &parts);
    if (end == nullptr || *end != '\0') {
        return std::nullopt;
    }
    return static_cast<std::int64_t>(timegm(&parts));
}

}  // namespace

std::string JsonReport(const RunRecord& record, int exitStatus) {
    Json results = Json::array();
    for (const TestResult& result : record.results) {
        results.push_back({{"test", result.name},
                           {"description", TestDescription(result.name)},
                           {"outcome", OutcomeName(result.outcome)},
                           {"seconds", Milliseconds(result.seconds)}});
    }
    // carried_out is false when a problem was recorded or the run failed, and ParseJsonReport
    // relies on this to rebuild runFailed.
    const Json document = {
        {"program", "velmora-check"},
        {"version", record.version},
        {"start", IsoTimeUtc(record.startTime)},
        {"end", IsoTimeUtc(record.endTime)},
        {"seconds", Milliseconds(record.seconds)},
        {"folder", record.folder},
        {"carried_out", record.problem.empty() && !record.runFailed},
        {"precise", record.precise},
        {"problem", record.problem.empty() ? Json() : Json(record.problem)},
        {"results", results},
        {"transcript", Lines(record.transcript)},
        {"exit_status", exitStatus},
    };
    // Invalid UTF-8 in a folder name or transcript line is replaced rather than refused.
    return document.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

std::optional<RunRecord> ParseJsonReport(const std::string& text, std::string* problem) {
    // With exceptions off, bad syntax yields a discarded value. A missing field or a wrong type
    // later throws from at() or get(), and the catch below turns that into *problem.
    const Json document = Json::parse(text, nullptr, false);
    try {
        if (document.is_discarded() || !document.is_object() ||
            document.value("program", "") != "velmora-check") {
            throw std::runtime_error("not a velmora-check JSON report");
        }
        RunRecord record;
        record.version = document.at("version").get<std::string>();
        const auto start = ParseIsoTime(document.at("start").get<std::string>());
        const auto end = ParseIsoTime(document.at("end").get<std::string>());
        if (!start || !end) {
            throw std::runtime_error("bad start or end time");
        }
        record.startTime = *start;
        record.endTime = *end;
        record.seconds = document.at("seconds").get<double>();
        record.folder = document.at("folder").get<std::string>();
        if (!document.at("problem").is_null()) {
            record.problem = document.at("problem").get<std::string>();
        }
        // A run counts as failed only when it was not carried out and no problem explains why,
        // which inverts how carried_out was written.
        record.runFailed = record.problem.empty() && !document.at("carried_out").get<bool>();
        // Saved before precise timing existed: paced.
        record.precise = document.value("precise", false);
        for (const Json& item : document.at("results")) {
            const std::string name = item.at("outcome").get<std::string>();
            const std::optional<Outcome> outcome = OutcomeFromName(name);
            if (!outcome) {
                throw std::runtime_error("unknown outcome '" + name + "'");
            }
            record.results.push_back(
                {item.at("test").get<std::string>(), *outcome, item.at("seconds").get<double>()});
        }
        for (const Json& line : document.at("transcript")) {
            record.transcript += line.get<std::string>() + "\n";
        }
        return record;
    } catch (const std::exception& e) {
        // problem may be null, in which case only the nullopt reports the failure.
        if (problem != nullptr) {
            *problem = e.what();
        }
        return std::nullopt;
    }
}
