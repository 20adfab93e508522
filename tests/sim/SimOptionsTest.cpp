// dropbox-sim's command line: each option as "--name value" and "--name=value", and a help
// written from the same table.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>

#include "sim/SimOptions.h"

using namespace Sim;

namespace {

using Arguments = std::vector<std::string>;

// What a usable command line needs besides the option under test.
const Arguments kRequired = {"--root", "r", "--cert", "c.pem", "--key", "k.pem"};

// One row per option: the test parses kRequired plus "--name value" and then "--name=value", and
// compares read() of the parsed options with value, so read() must give the field back as the same
// text.
struct FormCase {
    const char* name;  // the long name, without "--"
    std::string value;
    // For the list options (token, redirect-uri) read() takes back(), the value just given; an
    // empty list reads as "", which can never equal a non-empty value.
    std::function<std::string(const SimOptions&)> read;
};

// gtest prints a failing parameter with this: only "--name", not the value or the function.
void PrintTo(const FormCase& c, std::ostream* out) {
    *out << "--" << c.name;
}

// Values with an "=" inside ("tok=en", the redirect URI) check that "--name=value" is split at its
// first "=" only; "0" checks that a zero lifetime is taken; the direction reader maps DownOnly to
// "down" and anything else to "other", so only a parse to DownOnly passes.
const FormCase kFormCases[] = {
    {"host", "127.0.0.2", [](auto& o) { return o.host; }},
    {"port", "4242", [](auto& o) { return std::to_string(o.port); }},
    {"notify-port", "4243", [](auto& o) { return std::to_string(o.notifyPort); }},
    {"longpoll-backoff", "3600", [](auto& o) { return std::to_string(o.longpollBackoffSeconds); }},
    {"ready-file", "ready", [](auto& o) { return o.readyFile; }},
    {"token", "tok=en", [](auto& o) { return o.tokens.empty() ? "" : o.tokens.back(); }},
    {"token-lifetime", "60", [](auto& o) { return std::to_string(o.tokenLifetimeSeconds); }},
    {"code-lifetime", "0", [](auto& o) { return std::to_string(o.codeLifetimeSeconds); }},
    {"app-key", "k", [](auto& o) { return o.appKey; }},
    {"app-secret", "s", [](auto& o) { return o.appSecret; }},
    {"redirect-uri", "http://localhost/cb?x=1",
     [](auto& o) { return o.redirectUris.empty() ? "" : o.redirectUris.back(); }},
    {"client", "local", [](auto& o) { return o.clientDirectory; }},
    {"client-delay", "3600000", [](auto& o) { return std::to_string(o.clientDelayMs); }},
    {"client-jitter", "5", [](auto& o) { return std::to_string(o.clientJitterMs); }},
    {"client-log", "log.txt", [](auto& o) { return o.clientLogFile; }},
    {"client-direction", "down",
     [](auto& o) { return o.direction == SyncDirection::DownOnly ? "down" : "other"; }},
};

class SimOptionForms : public testing::TestWithParam<FormCase> {};

TEST_P(SimOptionForms, BothFormsSetTheSameValue) {
    const FormCase& c = GetParam();
    const std::string option = std::string("--") + c.name;
    // Two forms per row, e.g. {"--port", "4242"} and {"--port=4242"}.
    for (const Arguments& form : {Arguments{option, c.value}, Arguments{option + "=" + c.value}}) {
        // kRequired comes first so that the command line is usable; the option under test is
        // appended after it.
        Arguments arguments = kRequired;
        arguments.insert(arguments.end(), form.begin(), form.end());
        const ParseResult result = ParseOptions(arguments);
        // ASSERT ends the row at the first form that fails to parse, with the parser's message.
        ASSERT_TRUE(result.options) << form[0] << ": " << result.message;
        EXPECT_EQ(c.read(*result.options), c.value) << form[0];
    }
}

// The test name is the option with its dashes removed ("notify-port" becomes "notifyport"), since
// gtest names take only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Options, SimOptionForms, testing::ValuesIn(kFormCases),
                         [](const testing::TestParamInfo<FormCase>& info) {
                             std::string name = info.param.name;
                             std::erase(name, '-');
                             return name;
                         });

TEST(SimOptions, RequiredOptionsFlagsAndRefusalsInEitherForm) {
    // All in the "=" form; the three flags take no value at all.
    const ParseResult result =
        ParseOptions({"--root=r", "--cert=c.pem", "--key=k.pem", "--auto-approve", "--no-deletions",
                      "--client-paused"});
    ASSERT_TRUE(result.options) << result.message;
    EXPECT_EQ(result.options->root, "r");
    EXPECT_TRUE(result.options->autoApprove);
    // --no-deletions sets propagateDeletions to false.
    EXPECT_FALSE(result.options->propagateDeletions);
    EXPECT_TRUE(result.options->clientPaused);
    // --make-certs parses on its own, without root, cert or key.
    EXPECT_EQ(ParseOptions({"--make-certs=dir"}).options->makeCertificatesDirectory, "dir");

    struct Refusal {
        Arguments arguments;
        const char* says;
    };
    // Each row pairs a command line with text its message must hold: 65536 is one past the largest
    // port; a flag given a value is an unknown option named by the text before "="; "--root" as
    // the last argument has no value left to take.
    const Refusal refusals[] = {
        {{"--port=65536"}, "bad value '65536' for option '--port'"},
        {{"--host=10.0.0.1"}, "bad value '10.0.0.1' for option '--host'"},
        {{"--client-direction=sideways"}, "bad value 'sideways' for option '--client-direction'"},
        {{"--auto-approve=no"}, "unknown option '--auto-approve'"},
        {{"--bogus=value"}, "unknown option '--bogus'"},
        {{"--root"}, "option '--root' needs a value"},
    };
    for (const Refusal& refusal : refusals) {
        const ParseResult refused = ParseOptions(refusal.arguments);
        EXPECT_FALSE(refused.options) << refusal.says;
        // Every refusal exits with 2, unlike help's 0.
        EXPECT_EQ(refused.exitCode, 2) << refusal.says;
        EXPECT_NE(refused.message.find(refusal.says), std::string::npos) << refused.message;
    }
    // The short and long help forms give the same text.
    EXPECT_EQ(ParseOptions({"-h"}).message, ParseOptions({"--help"}).message);
    EXPECT_EQ(ParseOptions({"-h"}).exitCode, 0);
}

// --help is written from the table: an option added to it cannot be left out of the help.
TEST(SimOptions, HelpListsEveryDeclaredOption) {
    // SimOptionTable needs a SimOptions to build on; only the names and value hints of its entries
    // are read here.
    SimOptions unused;
    const OptionTable table = SimOptionTable(unused);
    const std::string help = ParseOptions({"--help"}).message;
    for (const OptionSection& section : table.sections) {
        for (const OptionEntry& entry : section.options) {
            std::string names = "--" + entry.longName;
            // An entry with no value hint is a flag and shows as "--name" alone.
            if (!entry.valueHint.empty()) {
                names += " " + entry.valueHint;
            }
            // The names end where the help starts: two spaces, or a line of their own.
            EXPECT_TRUE(help.find(" " + names + "  ") != std::string::npos ||
                        help.find(" " + names + "\n") != std::string::npos)
                << names;
        }
    }
}

}  // namespace
