// The dead-man's-switch ping against a local HTTPS listener.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

#include "cli/Ping.h"
#include "tests/monitoring/PingListener.h"
#include "tests/support/ScopedCaBundle.h"
#include "tests/support/TestCertificates.h"

using namespace testing_support;

namespace {

// Trusts the given CA for the pings of one test.
using TrustedCa = ScopedCaBundle;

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
        EXPECT_EQ(SendPing(failing.url("localhost", "/p"), PingKind::Success, "x"),
                  "the success ping to https://localhost was answered with HTTP status 503");
        downUrl = failing.url("localhost", "/p");
    }
    // The listener is gone: nothing answers on its port any more.
    {
        const TrustedCa trusted(certificates.caFile());
        const std::string problem = SendPing(downUrl, PingKind::Failure, "x");
        EXPECT_EQ(problem.rfind("the failure ping to https://localhost failed: ", 0), 0U)
            << problem;
    }
    // A certificate from a CA that is not trusted is refused.
    const TrustedCa other(certificates.otherCaFile());
    PingListener listener(certificates.certificateFile(), certificates.keyFile());
    const std::string problem = SendPing(listener.url("localhost", "/p"), PingKind::Start, "");
    EXPECT_NE(problem.find("failed: "), std::string::npos) << problem;
    EXPECT_TRUE(listener.pings().empty());
}

// The ping URL is a secret (its id, and any user and password in it): what is said about a
// ping that failed names its scheme and host only.
TEST(Ping, ProblemsShowOnlyTheSchemeAndHost) {
    const TestCertificates certificates;
    const TrustedCa trusted(certificates.caFile());
    PingListener failing(certificates.certificateFile(), certificates.keyFile(), 503);
    std::string url = failing.url("localhost", "/SECRET-UUID");
    url.insert(url.find("//") + 2, "user:pass@");
    const std::string refused = SendPing(url, PingKind::Start, "");
    EXPECT_EQ(refused, "the start ping to https://localhost was answered with HTTP status 503");
    EXPECT_EQ(failing.pings().size(), 1U) << "the ping was sent";

    const std::string down = "https://user:pass@localhost:1/SECRET-UUID";
    const std::string failed = SendPing(down, PingKind::Failure, "x");
    EXPECT_EQ(failed.rfind("the failure ping to https://localhost failed: ", 0), 0U) << failed;
    for (const std::string& problem : {refused, failed}) {
        for (const char* secret : {"SECRET", "user", "pass"}) {
            EXPECT_EQ(problem.find(secret), std::string::npos) << problem;
        }
    }
}

// A service that says more than a few words still took the ping.
TEST(Ping, ALongAnswerIsStillSuccess) {
    const TestCertificates certificates;
    const TrustedCa trusted(certificates.caFile());
    PingListener wordy(certificates.certificateFile(), certificates.keyFile(), 200,
                       std::string(std::size_t{64} * 1024, 'w'));
    EXPECT_EQ(SendPing(wordy.url("localhost", "/p"), PingKind::Success, "x"), "");
}

namespace {

// A loopback port whose connections are taken by the kernel and never answered.
class MuteServer {
  public:
    MuteServer() : _socket(::socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(_socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(_socket, 16) != 0 ||
            ::getsockname(_socket, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            ::close(_socket);
            throw std::runtime_error("no loopback listener");
        }
        _port = ntohs(address.sin_port);
    }
    ~MuteServer() { ::close(_socket); }
    MuteServer(const MuteServer&) = delete;
    MuteServer& operator=(const MuteServer&) = delete;

    std::string url() const { return "https://localhost:" + std::to_string(_port) + "/p"; }

  private:
    int _socket;
    int _port = 0;
};

}  // namespace

// The ping gives up after its 10 seconds whatever the server does, so a dead ping service
// cannot hold the probe for long; the time-out is taken as given, not stretched.
TEST(Ping, AServerThatNeverAnswersIsLeftAfterTenSeconds) {
    const MuteServer mute;
    const auto started = std::chrono::steady_clock::now();
    const std::string problem = SendPing(mute.url(), PingKind::Start, "");
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(problem, "the start ping to https://localhost failed: no answer within 10 seconds");
    EXPECT_GE(took, std::chrono::milliseconds(9500));
    EXPECT_LT(took, std::chrono::seconds(12));
}
