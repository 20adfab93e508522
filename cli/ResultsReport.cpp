#include "cli/ResultsReport.h"

#include <cstdio>

#include "common/Text.h"
#include "tester/TestCatalogue.h"

namespace {

std::string CsvField(const std::string& text) {
    if (text.empty()) {
        return {};
    }
    std::string field = text;
    ReplaceAll(field, "\"", "\"\"");
    return "\"" + field + "\"";
}

std::string Duration(const TestResult& result, int decimals) {
    return result.seconds != 0.0
               ? FormatDouble(result.seconds, static_cast<std::uint16_t>(decimals))
               : std::string();
}

}  // namespace

std::string ResultsTable(const std::vector<TestResult>& results, int decimals) {
    std::string table = "Test               Result  Duration (s)\n";
    for (const TestResult& result : results) {
        char line[128];
        std::snprintf(line, sizeof line, "%-18s %-7s %s\n", result.name.c_str(),
                      OutcomeText(result.outcome), Duration(result, decimals).c_str());
        table += line;
    }
    return table;
}

std::string ResultsCsv(const std::vector<TestResult>& results, int decimals) {
    std::string csv = "\"Test\",\"Description\",\"Result\",\"Duration (s)\"";
    for (const TestResult& result : results) {
        csv += "\n" + CsvField(result.name) + "," + CsvField(TestDescription(result.name)) + "," +
               CsvField(OutcomeText(result.outcome)) + "," + CsvField(Duration(result, decimals));
    }
    return csv;
}
