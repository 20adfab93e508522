// velmora-check's options in every form a command line or a Nagios command definition uses:
// "--name value", "--name=value" and the plugin short options.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>

#include "cli/CheckOptions.h"

namespace {

using Arguments = std::vector<std::string>;

// One option's row: the value to give, the options that must come before it, a reader that turns
// the parsed CheckOptions field back into a string, and the string expected. Comparing strings
// lets one table cover text, enum and optional-number fields.
struct FormCase {
    const char* name;  // the long name, without "--"
    char shortName;    // '\0': none
    std::string value;
    // Prepended to every form, so for example "-w 20" is parsed after "--format nagios" and
    // "--max-age 3600" after "--from-json run.json".
    Arguments before;  // options the case needs besides its own
    std::function<std::string(const CheckOptions&)> read;
    std::string expected;
};

// An unset optional gives "none", which no expected value equals, so a threshold the parser failed
// to store fails its case. A set value goes through std::to_string like the expected one, so 20
// becomes "20.000000" on both sides.
std::string Seconds(const std::optional<double>& value) {
    return value ? std::to_string(*value) : "none";
}

// GoogleTest calls this when it prints a parameter in a failure message; only the long name is
// shown, since the struct holds a std::function.
void PrintTo(const FormCase& c, std::ostream* out) {
    *out << "--" << c.name;
}

// The ping URL row gives a value that itself contains '=', so the "--name=value" form must split
// at the first '=' only; its expected value lacks the given trailing slash, so the parser drops
// it. The format row compares the enum as its integer.
const FormCase kFormCases[] = {
    {"folder", '\0', "/srv/Dropbox", {}, [](auto& o) { return o.dropboxFolder; }, "/srv/Dropbox"},
    {"token-env", '\0', "MY_TOKEN", {}, [](auto& o) { return o.tokenVariable; }, "MY_TOKEN"},
    {"token-file", '\0', "/etc/t", {}, [](auto& o) { return o.tokenFile; }, "/etc/t"},
    {"csv", '\0', "r.csv", {}, [](auto& o) { return o.csvFile; }, "r.csv"},
    {"transcript", '\0', "t.txt", {}, [](auto& o) { return o.transcriptFile; }, "t.txt"},
    {"format",
     '\0',
     "json",
     {},
     [](auto& o) { return std::to_string(static_cast<int>(o.monitor.format)); },
     std::to_string(static_cast<int>(ReportFormat::Json))},
    {"warning",
     'w',
     "20",
     {"--format", "nagios"},
     [](auto& o) { return Seconds(o.monitor.thresholds.warning); },
     std::to_string(20.0)},
    {"critical",
     'c',
     "40.5",
     {"--format", "nagios"},
     [](auto& o) { return Seconds(o.monitor.thresholds.critical); },
     std::to_string(40.5)},
    {"timeout",
     't',
     "5",
     {},
     [](auto& o) { return std::to_string(o.monitor.runTimeoutSeconds); },
     std::to_string(5.0)},
    {"prometheus-textfile",
     '\0',
     "v.prom",
     {},
     [](auto& o) { return o.monitor.prometheusTextfile; },
     "v.prom"},
    {"ping-url",
     '\0',
     "https://hc.example/id=1/",
     {},
     [](auto& o) { return o.monitor.pingUrl; },
     "https://hc.example/id=1"},
    {"json-file", '\0', "run.json", {}, [](auto& o) { return o.monitor.jsonFile; }, "run.json"},
    {"from-json", '\0', "run.json", {}, [](auto& o) { return o.monitor.fromJson; }, "run.json"},
    {"max-age",
     '\0',
     "3600",
     {"--from-json", "run.json"},
     [](auto& o) { return Seconds(o.monitor.maxAgeSeconds); },
     std::to_string(3600.0)},
};

class CheckOptionForms : public testing::TestWithParam<FormCase> {};

// Each row is parsed in two forms, or four when it has a short name, and every form must store the
// same value.
TEST_P(CheckOptionForms, EachFormSetsTheSameValue) {
    const FormCase& c = GetParam();
    std::vector<Arguments> forms = {{std::string("--") + c.name, c.value},
                                    {std::string("--") + c.name + "=" + c.value}};
    // Short options are tried both as "-w 20", two arguments, and with the value attached as
    // "-w20".
    if (c.shortName != '\0') {
        forms.push_back({std::string{'-', c.shortName}, c.value});
        forms.push_back({std::string{'-', c.shortName} + c.value});
    }
    for (const Arguments& form : forms) {
        // A fresh copy for each form, so the forms never pile up into one command line.
        Arguments arguments = c.before;
        arguments.insert(arguments.end(), form.begin(), form.end());
        const CheckParse parsed = ParseCheckOptions(arguments);
        // ASSERT_TRUE ends the test at the first form that fails to parse, printing that form's
        // first argument and the parser's message.
        ASSERT_TRUE(parsed.options) << form[0] << ": " << parsed.message;
        EXPECT_EQ(c.read(*parsed.options), c.expected) << form[0];
    }
}

// Test names may hold only letters, digits and underscores, so hyphens are removed: "token-env"
// becomes "tokenenv" and "max-age" becomes "maxage".
INSTANTIATE_TEST_SUITE_P(Options, CheckOptionForms, testing::ValuesIn(kFormCases),
                         [](const testing::TestParamInfo<FormCase>& info) {
                             std::string name = info.param.name;
                             std::erase(name, '-');
                             return name;
                         });

// A whole plugin command line: '=' and separate-value forms mixed, short options with values, and
// -q last with no value.
TEST(CheckPluginOptions, ANagiosCommandDefinitionIsTakenWhole) {
    const CheckParse parsed = ParseCheckOptions(
        {"--format=nagios", "-w", "20", "-c", "40", "-t", "5", "--folder=/srv/Dropbox", "-q"});
    ASSERT_TRUE(parsed.options) << parsed.message;
    EXPECT_EQ(parsed.options->monitor.format, ReportFormat::Nagios);
    EXPECT_EQ(parsed.options->monitor.thresholds.warning, 20.0);
    EXPECT_EQ(parsed.options->monitor.thresholds.critical, 40.0);
    EXPECT_EQ(parsed.options->monitor.runTimeoutSeconds, 5.0);
    EXPECT_EQ(parsed.options->dropboxFolder, "/srv/Dropbox");
    EXPECT_TRUE(parsed.options->quiet);
}

// -V and -h must print the same text as --version and --help, both alone and after
// --format=nagios.
TEST(CheckPluginOptions, ShortVersionAndHelpAnswerLikeTheirLongForms) {
    struct Case {
        const char* shortForm;
        const char* longForm;
    };
    for (const Case& c : {Case{"-V", "--version"}, Case{"-h", "--help"}}) {
        for (const bool plugin : {false, true}) {
            // Putting --format=nagios first changes the expected exit code from 0 to 3, while the
            // message must stay the same.
            const Arguments front = plugin ? Arguments{"--format=nagios"} : Arguments{};
            Arguments shortArguments = front;
            shortArguments.push_back(c.shortForm);
            Arguments longArguments = front;
            longArguments.push_back(c.longForm);
            const CheckParse viaShort = ParseCheckOptions(shortArguments);
            const CheckParse viaLong = ParseCheckOptions(longArguments);
            // No options and no error: the parse ends with a message to print and an exit code
            // instead of options for a run.
            EXPECT_FALSE(viaShort.options);
            EXPECT_FALSE(viaShort.isError);
            EXPECT_EQ(viaShort.exitCode, plugin ? 3 : 0) << c.shortForm;
            EXPECT_EQ(viaShort.message, viaLong.message) << c.shortForm;
        }
    }
    // rfind(prefix, 0) == 0 tests that the message starts with the prefix.
    EXPECT_EQ(ParseCheckOptions({"-V"}).message.rfind("velmora-check ", 0), 0U);
    EXPECT_EQ(ParseCheckOptions({"-h"}).message.rfind("Usage: velmora-check", 0), 0U);
}

// "0" and "0.5" fall below 1, "86401" lies above 86400 and "soon" is no number; each is refused in
// both the -t and --timeout= forms, and the message names the long option either way.
TEST(CheckPluginOptions, TheTimeLimitKeepsItsRange) {
    for (const char* value : {"0", "0.5", "86401", "soon"}) {
        for (const Arguments& arguments :
             {Arguments{"-t", value}, Arguments{std::string("--timeout=") + value}}) {
            const CheckParse parsed = ParseCheckOptions(arguments);
            EXPECT_FALSE(parsed.options) << value;
            EXPECT_NE(parsed.message.find("option '--timeout' needs a number of seconds from 1 to "
                                          "86400"),
                      std::string::npos)
                << parsed.message;
        }
    }
}

// --help is written from the table: an option added to it cannot be left out of the help.
TEST(CheckHelp, ListsEveryDeclaredOption) {
    // CheckOptionTable needs a CheckOptions; this test only reads the table's names, short names
    // and value hints.
    CheckOptions unused;
    const OptionTable table = CheckOptionTable(unused);
    const std::string help = ParseCheckOptions({"--help"}).message;
    std::string shortNames;
    for (const OptionSection& section : table.sections) {
        for (const OptionEntry& entry : section.options) {
            // Builds the text an entry's help line starts with, e.g. "-w, --warning" followed by
            // the value hint when there is one.
            std::string names = "--" + entry.longName;
            if (entry.shortName != '\0') {
                names = std::string{'-', entry.shortName, ',', ' '} + names;
            }
            if (!entry.valueHint.empty()) {
                names += " " + entry.valueHint;
            }
            // The names end where the help starts: two spaces, or a line of their own.
            const bool shown = help.find("  " + names + "  ") != std::string::npos ||
                               help.find("  " + names + "\n") != std::string::npos;
            // A refused entry must be absent from the help and every other entry present.
            EXPECT_EQ(shown, !entry.refused) << names;
            if (entry.shortName != '\0') {
                shortNames += entry.shortName;
            }
        }
    }
    // Short names are collected in table order, so this also fixes which entries have one and in
    // what order.
    EXPECT_EQ(shortNames, "qhVwct") << "the plugin short options are declared";
    // The trailing space keeps --token-env and --token-file from matching; only an option named
    // plainly --token would.
    EXPECT_EQ(help.find("--token "), std::string::npos) << "no option offers a token";
}

}  // namespace
