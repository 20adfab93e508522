// velmora-relay's command line: what it refuses and why.
#include <gtest/gtest.h>

#include <vector>

#include "relay/RelayOptions.h"

using namespace Relay;

namespace {

RelayParseResult Parse(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), "velmora-relay");
    std::vector<const char*> argv;
    argv.reserve(arguments.size());
    for (const std::string& argument : arguments) {
        argv.push_back(argument.c_str());
    }
    return ParseRelayOptions(static_cast<int>(argv.size()), argv.data());
}

struct Refusal {
    std::vector<std::string> arguments;
    const char* says;
};

class RelayOptionsRefusal : public testing::TestWithParam<Refusal> {};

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

TEST(RelayOptionsTest, NoOptionValueIsRepeated) {
    const std::vector<std::vector<std::string>> commandLines = {
        {"--app-secret", "s3cr3t-value"}, {"--app-secret=s3cr3t-value"},
        {"--app-secrett=s3cr3t-value"},   {"--app-kee=s3cr3t-value"},
        {"--store", "s3cr3t-value"},      {"--port", "s3cr3t-value"},
        {"--port=s3cr3t-value"},          {"--trust-forwarded-for=s3cr3t-value"},
    };
    for (const auto& arguments : commandLines) {
        const RelayParseResult result = Parse(arguments);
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

TEST(RelayOptionsTest, VersionAndHelpEndWithExitCode0) {
    const RelayParseResult version = Parse({"--version"});
    EXPECT_FALSE(version.options);
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_EQ(version.message.rfind("velmora-relay ", 0), 0u) << version.message;
    const std::string help = Parse({"--help"}).message;
    for (const char* status : {"400", "503", "429", "404", "410", "403", "502"}) {
        EXPECT_NE(help.find(status), std::string::npos) << status;
    }
}

TEST(RelayOptionsTest, HelpEndsWithExitCode0) {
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
    ASSERT_TRUE(defaults.options);
    EXPECT_EQ(defaults.options->dropboxApiUrl, "https://from-environment.example");
    EXPECT_EQ(defaults.options->store, StoreKind::Sqlite);
    ASSERT_TRUE(given.options) << given.message;
    EXPECT_EQ(given.options->dropboxApiUrl, "https://api.example");
    EXPECT_EQ(given.options->store, StoreKind::Redis);
    EXPECT_EQ(given.options->lookupRate, 0);
}

}  // namespace
