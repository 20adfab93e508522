// velmora-check against a token endpoint that answers oddly: wrong types, missing fields and
// error text that is long, multi-line or full of terminal escapes.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>

#include "cli/Authorize.h"
#include "cli/OAuthClient.h"
#include "tests/monitoring/PingListener.h"
#include "tests/support/ScopedCaBundle.h"
#include "tests/support/ScopedEndpoints.h"
#include "tests/support/TestCertificates.h"

using namespace testing_support;
using Json = nlohmann::json;

namespace {

// A token endpoint on loopback that gives the answer it is told to every request.
class TokenEndpoint {
  public:
    TokenEndpoint()
        : _listener(_certificates.certificateFile(), _certificates.keyFile()),
          _ca(_certificates.caFile()),
          _api({.api = _listener.url("localhost", "")}) {}

    void answer(int status, const std::string& body) { _listener.answer(status, body); }

  private:
    TestCertificates _certificates;
    PingListener _listener;
    ScopedCaBundle _ca;
    ScopedEndpoints _api;
};

bool HasControlCharacter(const std::string& text) {
    for (const char c : text) {
        if (static_cast<unsigned char>(c) < 0x20 || c == '\x7f') {
            return true;
        }
    }
    return false;
}

}  // namespace

TEST(TokenEndpoint, OddAnswersAreProblemsNotCrashes) {
    const std::string noisy = "\x1b[31mrevoked\x1b[0m by the user\r\nline2\t" +
                              std::string(5000, 'x') + "\x1b]0;title\x07";
    struct Case {
        Json body;
        std::string problem;  // the start of it
        int status;
        bool refused;
    };
    const Case cases[] = {
        {{{"access_token", 123}}, "HTTP status 200", 200, false},
        {{{"access_token", nullptr}, {"refresh_token", 5}}, "HTTP status 200", 200, false},
        {{{"error", 5}, {"error_description", Json::array()}}, "HTTP status 400", 400, false},
        {{{"error", "invalid_grant"}, {"error_description", noisy}},
         "invalid_grant (revoked by the user line2 xxx",
         400,
         true},
        {{{"error", "\x1b[2J" + std::string(3000, 'e')}}, "eee", 400, false},
        {Json::array({1, 2}), "HTTP status 200", 200, false},
    };
    TokenEndpoint endpoint;
    for (const Case& c : cases) {
        endpoint.answer(c.status, c.body.dump());
        const OAuthClient::TokenReply reply =
            OAuthClient::Refresh(SecretText(std::string("refresh-token")));
        EXPECT_EQ(reply.accessToken.reveal(), "") << c.body;
        EXPECT_EQ(reply.problem.substr(0, c.problem.size()), c.problem) << c.body;
        EXPECT_EQ(reply.refused, c.refused) << c.body;
        EXPECT_FALSE(HasControlCharacter(reply.problem)) << reply.problem;
        EXPECT_LE(reply.problem.size(), 600U) << "server text is cut to a sane length";
    }
}

// The code is spent once exchanged: an answer without a usable refresh token leaves nothing
// stored and says so.
TEST(TokenEndpoint, AuthorizeWithoutARefreshTokenStoresNothing) {
    TokenEndpoint endpoint;
    endpoint.answer(200, R"({"access_token": "sl.a", "refresh_token": null})");
    std::istringstream in("the-code\n");
    std::ostringstream out;
    std::ostringstream errors;
    EXPECT_EQ(RunAuthorize({}, in, out, errors), 2);
    EXPECT_EQ(errors.str(),
              "velmora-check authorize: Dropbox gave no refresh token; nothing was stored.\n");
}
