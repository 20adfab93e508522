// The dead-man's-switch ping against a local HTTPS listener.
#include <gtest/gtest.h>

#include <cstdlib>

#include "cli/Ping.h"
#include "tests/monitoring/PingListener.h"
#include "tests/support/TestCertificates.h"

using namespace testing_support;

namespace {

// Trusts the given CA for the pings of one test.
struct TrustedCa {
    explicit TrustedCa(const std::string& file) { ::setenv("VELMORA_CA_BUNDLE", file.c_str(), 1); }
    ~TrustedCa() { ::unsetenv("VELMORA_CA_BUNDLE"); }
    TrustedCa(const TrustedCa&) = delete;
    TrustedCa& operator=(const TrustedCa&) = delete;
};

}  // namespace

TEST(Ping, EachKindGoesToItsPathWithTheBody) {
    const TestCertificates certificates;
    const TrustedCa trusted(certificates.caFile());
    PingListener listener(certificates.certificateFile(), certificates.keyFile());
    const std::string url = listener.url("localhost", "/ping/9f2c");
    EXPECT_EQ(SendPing(url, PingKind::Start, ""), "");
    EXPECT_EQ(SendPing(url, PingKind::Success, "5 of 5 tests passed\n"), "");
    EXPECT_EQ(SendPing(url, PingKind::Failure, "Upload Folder failed\n"), "");
    const std::vector<ReceivedPing> pings = listener.pings();
    ASSERT_EQ(pings.size(), 3U);
    EXPECT_EQ(pings[0].path, "/ping/9f2c/start");
    EXPECT_EQ(pings[0].body, "");
    EXPECT_EQ(pings[1].path, "/ping/9f2c");
    EXPECT_EQ(pings[1].body, "5 of 5 tests passed\n");
    EXPECT_EQ(pings[2].path, "/ping/9f2c/fail");
    EXPECT_EQ(pings[2].body, "Upload Folder failed\n");
}

TEST(Ping, RefusedOrUnreachablePingsAreReported) {
    const TestCertificates certificates;
    std::string downUrl;
    {
        const TrustedCa trusted(certificates.caFile());
        PingListener failing(certificates.certificateFile(), certificates.keyFile(), 503);
        EXPECT_EQ(
            SendPing(failing.url("localhost", "/p"), PingKind::Success, "x"),
            "the ping to " + failing.url("localhost", "/p") + " was answered with HTTP status 503");
        downUrl = failing.url("localhost", "/p");
    }
    // The listener is gone: nothing answers on its port any more.
    {
        const TrustedCa trusted(certificates.caFile());
        const std::string problem = SendPing(downUrl, PingKind::Failure, "x");
        EXPECT_EQ(problem.rfind("the ping to " + downUrl + "/fail failed: ", 0), 0U) << problem;
    }
    // A certificate from a CA that is not trusted is refused.
    const TrustedCa other(certificates.otherCaFile());
    PingListener listener(certificates.certificateFile(), certificates.keyFile());
    const std::string problem = SendPing(listener.url("localhost", "/p"), PingKind::Start, "");
    EXPECT_NE(problem.find("failed: "), std::string::npos) << problem;
    EXPECT_TRUE(listener.pings().empty());
}
