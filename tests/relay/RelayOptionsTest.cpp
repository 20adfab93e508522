// velmora-relay's command line: what it refuses and why.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <vector>

#include "relay/RelayOptions.h"
#include "tests/support/ScopedEnv.h"

using namespace Relay;

namespace {

// Builds the argv that a real main would receive and passes it to ParseRelayOptions, so every case
// goes through the same entry point as the program.
RelayParseResult Parse(std::vector<std::string> arguments) {
    // The program name takes argv[0], so the options start at index 1, as in a real argv.
    arguments.insert(arguments.begin(), "velmora-relay");
    std::vector<const char*> argv;
    argv.reserve(arguments.size());
    for (const std::string& argument : arguments) {
        // Each pointer points into a string of arguments, which is not changed again before the
        // call returns, so the pointers stay valid for the whole parse.
        argv.push_back(argument.c_str());
    }
    return ParseRelayOptions(static_cast<int>(argv.size()), argv.data());
}

// One command line that the parser must refuse, with a fragment its message must contain.
struct Refusal {
    std::vector<std::string> arguments;
    // Only searched for inside the message, so a case can name just the part that tells the
    // refusals apart, such as "--public-url must be".
    const char* says;
};

class RelayOptionsRefusal : public testing::TestWithParam<Refusal> {};

// A refusal means no options, exit code 2, and a message naming the reason; the full message is
// printed when the fragment is missing.
TEST_P(RelayOptionsRefusal, StopsWithExitCode2AndSaysWhy) {
    const RelayParseResult result = Parse(GetParam().arguments);
    EXPECT_FALSE(result.options);
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_NE(result.message.find(GetParam().says), std::string::npos) << result.message;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RelayOptionsRefusal,
    testing::Values(
        Refusal{{"--app-secret", "s3cr3t-value"}, "not taken from the command line"},
        Refusal{{"--listen", "0.0.0.0"}, "plain HTTP only on a loopback address"},
        Refusal{{"--cert", "c.pem"}, "--cert and --key go together"},
        Refusal{{"--dropbox-api-url", "http://api.example"}, "must start with https://"},
        Refusal{{"--dropbox-api-url", "HTTP://api.example"}, "must start with https://"},
        Refusal{{"--dropbox-api-url", "https:/api.example"}, "must start with https://"},
        Refusal{{"--public-url", "http://relay.example"}, "--public-url must be an https://"},
        Refusal{{"--store", "memcached"}, "bad value for option '--store'"},
        Refusal{{"--port", "70000"}, "bad value for option '--port'"},
        Refusal{{"--max-pending", "0"}, "bad value for option '--max-pending'"},
        Refusal{{"--lookup-rate", "-1"}, "bad value for option '--lookup-rate'"},
        Refusal{{"--app-secret=TOPSECRET"}, "not taken from the command line"},
        Refusal{{"--listen", "127.evil.example"}, "plain HTTP only on a loopback address"},
        Refusal{{"--listen", "localhost.evil.example"}, "plain HTTP only on a loopback address"},
        Refusal{{"--public-url", "http://localhost.evil.example"}, "--public-url must be"},
        Refusal{{"--public-url", "http://127.0.0.1.evil.example/"}, "--public-url must be"},
        Refusal{{"--public-url", "http://localhost@evil.example"}, "--public-url must be"},
        Refusal{{"--max-exchanges", "100000"}, "bad value for option '--max-exchanges'"},
        Refusal{{"--max-connections-per-address", "5000"},
                "bad value for option '--max-connections-per-address'"},
        Refusal{{"--token-lifetime"}, "needs a value"},
        Refusal{{"--frobnicate"}, "unknown option '--frobnicate'"}));

// Each command line fails with exit code 2 and its message never contains the value given, whether
// the option is the secret, a near miss of an option name such as "--app-secrett" or "--app-kee",
// a bad value for a valid option, or a flag written with "=value".
TEST(RelayOptionsTest, NoOptionValueIsRepeated) {
    const std::vector<std::vector<std::string>> commandLines = {
        {"--app-secret", "s3cr3t-value"}, {"--app-secret=s3cr3t-value"},
        {"--app-secrett=s3cr3t-value"},   {"--app-kee=s3cr3t-value"},
        {"--store", "s3cr3t-value"},      {"--port", "s3cr3t-value"},
        {"--port=s3cr3t-value"},          {"--trust-forwarded-for=s3cr3t-value"},
    };
    for (const auto& arguments : commandLines) {
        const RelayParseResult result = Parse(arguments);
        // The first argument names which command line failed.
        EXPECT_EQ(result.exitCode, 2) << arguments[0];
        EXPECT_EQ(result.message.find("s3cr3t-value"), std::string::npos) << result.message;
    }
}

TEST(RelayOptionsTest, LoopbackIsAParsedAddress) {
    for (const char* address : {"127.0.0.1", "127.1.2.3", "::1", "localhost"}) {
        EXPECT_TRUE(IsLoopbackAddress(address)) << address;
    }
    for (const char* address : {"127.evil.example", "127.0.0.1.example", "localhost.example",
                                "10.0.0.1", "::2", "0.0.0.0", ""}) {
        EXPECT_FALSE(IsLoopbackAddress(address)) << address;
    }
    for (const char* url : {"http://localhost:8080", "http://127.0.0.1", "http://[::1]:80/",
                            "https://relay.example.com"}) {
        EXPECT_TRUE(Parse({"--public-url", url}).options) << url;
    }
}

// The scheme is read as a URL's scheme is: in any case, as the HTTP layer reads it.
TEST(RelayOptionsTest, TheDropboxApiUrlIsHttpsInAnyCase) {
    // The value is kept exactly as given, case included, and is not lowered.
    for (const char* url : {"https://api.example", "HTTPS://api.example", "Https://api.example"}) {
        const RelayParseResult result = Parse({"--dropbox-api-url", url});
        // ASSERT ends the test on a refusal, so options is never dereferenced when empty.
        ASSERT_TRUE(result.options) << url << ": " << result.message;
        EXPECT_EQ(result.options->dropboxApiUrl, url);
    }
}

// --version and --help both end the run with exit code 0 and no options; the help text must
// mention every HTTP status listed.
TEST(RelayOptionsTest, VersionAndHelpEndWithExitCode0) {
    const RelayParseResult version = Parse({"--version"});
    EXPECT_FALSE(version.options);
    EXPECT_EQ(version.exitCode, 0);
    // rfind from position 0 can only match at the start, so it returns 0 exactly when the message
    // begins with "velmora-relay ".
    EXPECT_EQ(version.message.rfind("velmora-relay ", 0), 0u) << version.message;
    const std::string help = Parse({"--help"}).message;
    for (const char* status : {"400", "503", "429", "404", "410", "403", "502"}) {
        EXPECT_NE(help.find(status), std::string::npos) << status;
    }
}

TEST(RelayOptionsTest, HelpEndsWithExitCode0) {
    // --help still ends the run after a valid option: no options are returned and the exit code is
    // 0.
    const RelayParseResult result = Parse({"--port", "1", "--help"});
    EXPECT_FALSE(result.options);
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_NE(result.message.find("--app-secret-file"), std::string::npos);
}

TEST(RelayOptionsTest, TlsAllowsAnyAddressAndOptionsOverrideTheEnvironment) {
    ::setenv("VELMORA_DROPBOX_API_URL", "https://from-environment.example", 1);
    const RelayParseResult defaults = Parse({});
    const RelayParseResult given =
        Parse({"--listen", "0.0.0.0", "--cert", "c.pem", "--key", "k.pem", "--store", "redis",
               "--dropbox-api-url", "https://api.example", "--lookup-rate", "0"});
    ::unsetenv("VELMORA_DROPBOX_API_URL");
    // The variable is removed before the first ASSERT: a failing ASSERT returns from the test and
    // would otherwise leave it set for later tests in the process.
    ASSERT_TRUE(defaults.options);
    EXPECT_EQ(defaults.options->dropboxApiUrl, "https://from-environment.example");
    EXPECT_EQ(defaults.options->store, StoreKind::Sqlite);
    ASSERT_TRUE(given.options) << given.message;
    EXPECT_EQ(given.options->dropboxApiUrl, "https://api.example");
    EXPECT_EQ(given.options->store, StoreKind::Redis);
    EXPECT_EQ(given.options->lookupRate, 0);
}

// One option with a value, given in both forms; read turns the parsed field back into text so that
// it can be compared with value.
struct FormCase {
    const char* name;  // the long name, without "--"
    std::string value;
    std::function<std::string(const RelayOptions&)> read;
};

// gtest prints a parameter with PrintTo when a case fails; this shows "--listen" instead of the
// struct's bytes and its std::function.
void PrintTo(const FormCase& c, std::ostream* out) {
    *out << "--" << c.name;
}

// Each value reads back as the same text: numbers are written as std::to_string writes them, and
// the store's enum is mapped back to its name. The public URL carries its own "=" in "?a=b", so
// the "--name=value" form must split at the first "=" only.
const FormCase kFormCases[] = {
    {"listen", "::1", [](auto& o) { return o.listen; }},
    {"port", "0", [](auto& o) { return std::to_string(o.port); }},
    {"public-url", "https://relay.example/x?a=b", [](auto& o) { return o.publicUrl; }},
    {"ready-file", "/run/ready", [](auto& o) { return o.readyFile; }},
    {"threads", "3", [](auto& o) { return std::to_string(o.threads); }},
    {"max-exchanges", "1024", [](auto& o) { return std::to_string(o.maxExchanges); }},
    {"max-connections-per-address", "7",
     [](auto& o) { return std::to_string(o.maxConnectionsPerAddress); }},
    {"app-key", "key-1", [](auto& o) { return o.appKey; }},
    {"app-secret-file", "/etc/secret", [](auto& o) { return o.appSecretFile; }},
    {"dropbox-api-url", "https://api.example", [](auto& o) { return o.dropboxApiUrl; }},
    {"ca-bundle", "/etc/ca.pem", [](auto& o) { return o.caBundle; }},
    {"store", "redis", [](auto& o) { return o.store == StoreKind::Redis ? "redis" : "sqlite"; }},
    {"database", "/var/lib/p.db", [](auto& o) { return o.database; }},
    {"redis", "unix:/run/redis.sock", [](auto& o) { return o.redis; }},
    {"redis-prefix", "x:", [](auto& o) { return o.redisPrefix; }},
    {"token-lifetime", "60", [](auto& o) { return std::to_string(o.tokenLifetimeSeconds); }},
    {"expired-grace", "0", [](auto& o) { return std::to_string(o.expiredGraceSeconds); }},
    {"max-pending", "5", [](auto& o) { return std::to_string(o.maxPending); }},
    {"lookup-rate", "0", [](auto& o) { return std::to_string(o.lookupRate); }},
    {"lookup-burst", "4", [](auto& o) { return std::to_string(o.lookupBurst); }},
    {"max-clients", "9", [](auto& o) { return std::to_string(o.maxClients); }},
    {"sweep-interval", "30", [](auto& o) { return std::to_string(o.sweepIntervalSeconds); }},
};

class RelayOptionForms : public testing::TestWithParam<FormCase> {};

TEST_P(RelayOptionForms, BothFormsSetTheSameValue) {
    const FormCase& c = GetParam();
    // Both forms are tried: the option and its value as two arguments, and the single argument
    // "--name=value".
    const std::string option = std::string("--") + c.name;
    for (const std::vector<std::string>& form :
         {std::vector<std::string>{option, c.value},
          std::vector<std::string>{option + "=" + c.value}}) {
        const RelayParseResult result = Parse(form);
        // On a refusal ASSERT returns, so read is never given an empty result.
        ASSERT_TRUE(result.options) << form[0] << ": " << result.message;
        EXPECT_EQ(c.read(*result.options), c.value) << form[0];
    }
}

// gtest test names may not contain '-', so the option name is used with its dashes removed:
// "max-connections-per-address" becomes "maxconnectionsperaddress".
INSTANTIATE_TEST_SUITE_P(Options, RelayOptionForms, testing::ValuesIn(kFormCases),
                         [](const testing::TestParamInfo<FormCase>& info) {
                             std::string name = info.param.name;
                             std::erase(name, '-');
                             return name;
                         });

TEST(RelayOptionsTest, CertificateAndKeyAndFlagsTakeEitherForm) {
    const RelayParseResult result =
        Parse({"--cert=c.pem", "--key", "k.pem", "--listen=0.0.0.0", "--trust-forwarded-for"});
    ASSERT_TRUE(result.options) << result.message;
    EXPECT_EQ(result.options->certificateFile, "c.pem");
    EXPECT_EQ(result.options->keyFile, "k.pem");
    EXPECT_TRUE(result.options->trustForwardedFor);
    // A flag given a value is not a flag, and the value is not shown.
    const RelayParseResult flag = Parse({"--trust-forwarded-for=yes"});
    EXPECT_EQ(flag.exitCode, 2);
    EXPECT_NE(flag.message.find("unknown option '--trust-forwarded-for'"), std::string::npos)
        << flag.message;
    // The message names the option but must not contain the value "yes".
    EXPECT_EQ(flag.message.find("yes"), std::string::npos) << flag.message;
    // -h gives the same text as --help and the same exit code 0.
    EXPECT_EQ(Parse({"-h"}).message, Parse({"--help"}).message);
    EXPECT_EQ(Parse({"-h"}).exitCode, 0);
}

// With VELMORA_CA_BUNDLE set through ScopedEnv, a parse with no options keeps the environment's
// value, and "--ca-bundle=value" overrides it just as the two-argument form did in the earlier
// environment test.
TEST(RelayOptionsTest, TheEnvironmentIsTheDefaultOfItsOptionInEitherForm) {
    const testing_support::ScopedEnv variable("VELMORA_CA_BUNDLE", "/from/environment.pem");
    const RelayParseResult defaults = Parse({});
    const RelayParseResult given = Parse({"--ca-bundle=/given.pem"});
    ASSERT_TRUE(defaults.options) << defaults.message;
    EXPECT_EQ(defaults.options->caBundle, "/from/environment.pem");
    ASSERT_TRUE(given.options) << given.message;
    EXPECT_EQ(given.options->caBundle, "/given.pem");
}

// --help is written from the table: an option added to it cannot be left out of the help.
TEST(RelayOptionsTest, HelpListsEveryDeclaredOptionWithinEightyColumns) {
    // The table is built over a RelayOptions object; only its entries are read here.
    RelayOptions unused;
    const OptionTable table = RelayOptionTable(unused);
    const std::string help = Parse({"--help"}).message;
    // An entry counts as shown when a space, "--name" and its value hint, if it has one, are
    // followed by two spaces or a newline; that ending also keeps " --app-secret" from matching
    // inside " --app-secret-file".
    for (const OptionSection& section : table.sections) {
        for (const OptionEntry& entry : section.options) {
            std::string names = "--" + entry.longName;
            if (!entry.valueHint.empty()) {
                names += " " + entry.valueHint;
            }
            // The names end where the help starts: two spaces, or a line of their own.
            const bool shown = help.find(" " + names + "  ") != std::string::npos ||
                               help.find(" " + names + "\n") != std::string::npos;
            // Entries marked refused must be absent from the help, and every other entry present.
            EXPECT_EQ(shown, !entry.refused) << names;
            // An entry with an environment variable must show it as "[env: NAME]".
            if (!entry.environment.empty()) {
                EXPECT_NE(help.find("[env: " + entry.environment + "]"), std::string::npos)
                    << names;
            }
        }
    }
    // Each line, from start to the next newline, must fit in 80 columns.
    std::size_t start = 0;
    while (start < help.size()) {
        const std::size_t end = help.find('\n', start);
        EXPECT_LE(end - start, 80U) << help.substr(start, end - start);
        start = end + 1;
    }
}

}  // namespace
