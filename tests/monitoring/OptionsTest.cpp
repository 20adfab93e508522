// The monitoring options: usable values, and for each bad one a clear message and the
// exit status of the format asked for.
#include <gtest/gtest.h>

#include "cli/CheckOptions.h"

namespace {

using Arguments = std::vector<std::string>;

}  // namespace

TEST(MonitorOptions, UsableValuesAreTaken) {
    const CheckParse parsed = ParseCheckOptions(
        {"--format", "nagios", "--warning", "10", "--critical", "20.5", "--prometheus-textfile",
         "/var/lib/node/velmora.prom", "--ping-url", "https://ping.example/abc/"});
    ASSERT_TRUE(parsed.options) << parsed.message;
    const MonitorOptions& monitor = parsed.options->monitor;
    EXPECT_EQ(monitor.format, ReportFormat::Nagios);
    EXPECT_EQ(monitor.thresholds.warning, 10.0);
    EXPECT_EQ(monitor.thresholds.critical, 20.5);
    EXPECT_EQ(monitor.prometheusTextfile, "/var/lib/node/velmora.prom");
    EXPECT_EQ(monitor.pingUrl, "https://ping.example/abc") << "the trailing / is dropped";
    EXPECT_EQ(ParseCheckOptions({"--format", "json"}).options->monitor.format, ReportFormat::Json);
    EXPECT_EQ(ParseCheckOptions({}).options->monitor.format, ReportFormat::Text);
}

TEST(MonitorOptions, BadInputGetsAMessageAndExitTwoOrThreeWithNagios) {
    struct Case {
        Arguments arguments;
        const char* message;
    };
    const Case cases[] = {
        {{"--format", "xml"}, "option '--format' takes text, json or nagios"},
        {{"--format"}, "option '--format' needs a value"},
        {{"--warning", "ten"}, "option '--warning' needs a number of seconds (0 or more)"},
        {{"--critical", "-1"}, "option '--critical' needs a number of seconds (0 or more)"},
        {{"--warning", "10:"}, "option '--warning' needs a number of seconds (0 or more)"},
        {{"--critical", "nan"}, "option '--critical' needs a number of seconds (0 or more)"},
        {{"--warning", "20", "--critical", "10"},
         "the --warning threshold must not be above the --critical one"},
        {{"--prometheus-textfile"}, "option '--prometheus-textfile' needs a value"},
        {{"--ping-url", "http://ping.example/abc"}, "option '--ping-url' needs an https:// URL"},
        {{"--ping-url", "https://"}, "option '--ping-url' needs an https:// URL"},
        {{"--ping-url", "https://ping.example/a b"}, "must not contain spaces"},
        {{"--ping-url", "https://ping.example/a?x=1"}, "'?' or '#'"},
        {{"--from-json"}, "option '--from-json' needs a value"},
        {{"--json-file"}, "option '--json-file' needs a value"},
        {{"--from-json", "run.json", "--max-age", "soon"},
         "option '--max-age' needs a number of seconds (0 or more)"},
        {{"--max-age", "3600"}, "--max-age applies to --from-json only"},
        {{"--from-json", "run.json", "--ping-url", "https://ping.example/x"},
         "it cannot be used with --from-json"},
        {{"--quiet", "run.json"}, "argument 2 is not an option"},
    };
    for (const Case& c : cases) {
        const CheckParse plain = ParseCheckOptions(c.arguments);
        EXPECT_FALSE(plain.options);
        EXPECT_TRUE(plain.isError);
        EXPECT_NE(plain.message.find(c.message), std::string::npos) << plain.message;
        EXPECT_EQ(plain.exitCode, 2) << c.message;

        Arguments nagios = {"--format", "nagios"};
        nagios.insert(nagios.end(), c.arguments.begin(), c.arguments.end());
        if (c.arguments[0] == "--format") {
            nagios = {c.arguments[0], "nagios", "--bogus"};
        }
        const CheckParse asPlugin = ParseCheckOptions(nagios);
        EXPECT_FALSE(asPlugin.options);
        EXPECT_EQ(asPlugin.exitCode, 3) << asPlugin.message;
    }
    // Thresholds judge durations for the plugin format only.
    EXPECT_EQ(ParseCheckOptions({"--warning", "5"})
                  .message.find("--warning and --critical apply to --format nagios only"),
              std::string("velmora-check: ").size());
}

TEST(MonitorOptions, HelpAndVersionExitZeroOrUnknownForThePlugin) {
    for (const char* option : {"--help", "--version"}) {
        const CheckParse plain = ParseCheckOptions({option});
        EXPECT_EQ(plain.exitCode, 0);
        EXPECT_FALSE(plain.isError);
        const CheckParse plugin = ParseCheckOptions({"--format", "nagios", option});
        EXPECT_EQ(plugin.exitCode, 3);
        EXPECT_FALSE(plugin.isError);
        EXPECT_EQ(plugin.message, plain.message);
    }
    EXPECT_EQ(ParseCheckOptions({"--version"}).message, "velmora-check " VELMORA_VERSION "\n");
    const std::string help = ParseCheckOptions({"--help"}).message;
    for (const char* text :
         {"--format FORMAT", "--warning SECONDS", "--prometheus-textfile", "--ping-url URL",
          "--from-json FILE", "3 UNKNOWN", "velmora-check authorize", "--timeout SECONDS",
          "--precise", "Usage: velmora-check [options]\n       velmora-check authorize"}) {
        EXPECT_NE(help.find(text), std::string::npos) << text;
    }
    // A terminal of 80 columns shows every line whole.
    std::size_t start = 0;
    while (start < help.size()) {
        const std::size_t end = help.find('\n', start);
        const std::string line = help.substr(start, end - start);
        EXPECT_LE(line.size(), 80U) << line;
        start = end == std::string::npos ? help.size() : end + 1;
    }
}
