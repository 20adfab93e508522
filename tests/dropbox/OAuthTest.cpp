// Dropbox OAuth 2: the authorisation address, the token endpoint's requests and its replies.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "dropbox/AuthorizeUrl.h"
#include "dropbox/TokenEndpoint.h"
#include "dropbox/TokenReply.h"
#include "tests/support/RawListener.h"
#include "tests/support/ScopedCaBundle.h"
#include "tests/support/TestCertificates.h"

using namespace testing_support;
using Json = nlohmann::json;

// ---- the authorisation address ------------------------------------------------------------

TEST(AuthorizeUrlTest, ParametersKeepTheirOrderAndValuesAreEncoded) {
    // The web base loses its trailing slash, the parameters keep the order given, and the values
    // are encoded with lower-case hex, a space as "+", and each non-ASCII byte as its own %xx.
    const std::string url = Dropbox::AuthorizeUrl(
        {.web = "https://web.test:8443/"},
        {{"client_id", "key"},
         {"redirect_uri", "https://relay.test/api/velmora/authorization-redirect"},
         {"response_type", "code"},
         {"state", "HOST-2017-08-01 a&b=c#d+é"}});
    EXPECT_EQ(url,
              "https://web.test:8443/oauth2/authorize?client_id=key"
              "&redirect_uri=https%3a%2f%2frelay.test%2fapi%2fvelmora%2fauthorization-redirect"
              "&response_type=code"
              "&state=HOST-2017-08-01+a%26b%3dc%23d%2b%c3%a9");
}

// Letters, digits and "-_.~" pass through unchanged, and an empty value still gives "x=".
TEST(AuthorizeUrlTest, PlainValuesAreUnchanged) {
    EXPECT_EQ(Dropbox::AuthorizeUrl({.web = "https://www.dropbox.com"},
                                    {{"code_challenge", "Ab0-_.~"}, {"x", ""}}),
              "https://www.dropbox.com/oauth2/authorize?code_challenge=Ab0-_.~&x=");
}

// ---- the replies ----------------------------------------------------------------------------

namespace {

// The parsed fields expected from one status and body: whether ok() holds, both tokens, expires_in
// (-1 when absent or not a number), the problem text, and whether the reply counts as refused.
struct TokenReplyCase {
    const char* name;
    int status;
    std::string body;
    bool ok;
    std::string accessToken;
    std::string refreshToken;
    long long expiresIn;
    std::string problem;
    bool refused;
};

class TokenReplyTest : public testing::TestWithParam<TokenReplyCase> {};

// Colour escapes, a CRLF and a bell, which the parsed problem text should no longer contain.
const std::string kNoisy = "\x1b[31mrevoked\x1b[0m by\r\nthe user\x07";

}  // namespace

// The tokens are kept as secret text and read through reveal(), so the expected values can be
// compared.
TEST_P(TokenReplyTest, IsReadField) {
    const TokenReplyCase& c = GetParam();
    const Dropbox::TokenReply reply = Dropbox::ParseTokenReply(c.status, c.body);
    EXPECT_EQ(reply.ok(), c.ok);
    EXPECT_EQ(reply.accessToken.reveal(), c.accessToken);
    EXPECT_EQ(reply.refreshToken.reveal(), c.refreshToken);
    EXPECT_EQ(reply.expiresInSeconds, c.expiresIn);
    EXPECT_EQ(reply.problem(), c.problem);
    EXPECT_EQ(reply.refused(), c.refused);
}

// ok() needs status 200 and a non-empty string access_token. Without a string error, the problem
// is "HTTP status N". Only status 400 with an error starting invalid_grant or invalid_client
// counts as refused. A description is cleaned and added in brackets, and an error over 100
// characters is cut to 100 followed by "...".
INSTANTIATE_TEST_SUITE_P(
    Replies, TokenReplyTest,
    testing::Values(
        TokenReplyCase{"Success", 200,
                       R"({"access_token":"sl.A","refresh_token":"r.B","expires_in":14400,
                      "token_type":"bearer"})",
                       true, "sl.A", "r.B", 14400, "", false},
        TokenReplyCase{"RefreshAnswersWithoutRefreshToken", 200,
                       R"({"access_token":"sl.A","expires_in":14400})", true, "sl.A", "", 14400, "",
                       false},
        TokenReplyCase{"NullRefreshToken", 200, R"({"access_token":"sl.A","refresh_token":null})",
                       true, "sl.A", "", -1, "", false},
        TokenReplyCase{"TokenNotAString", 200, R"({"access_token":123,"expires_in":"soon"})", false,
                       "", "", -1, "HTTP status 200", false},
        TokenReplyCase{"EmptyToken", 200, R"({"access_token":""})", false, "", "", -1,
                       "HTTP status 200", false},
        TokenReplyCase{"TokenWithAnErrorStatus", 500, R"({"access_token":"sl.A"})", false, "sl.A",
                       "", -1, "HTTP status 500", false},
        TokenReplyCase{"NotJson", 502, "<html>Bad gateway</html>", false, "", "", -1,
                       "HTTP status 502", false},
        TokenReplyCase{"ErrorOfWrongTypes", 400, R"({"error":5,"error_description":[]})", false, "",
                       "", -1, "HTTP status 400", false},
        TokenReplyCase{"InvalidGrantIsCleaned", 400,
                       Json{{"error", "invalid_grant"}, {"error_description", kNoisy}}.dump(),
                       false, "", "", -1, "invalid_grant (revoked by the user)", true},
        TokenReplyCase{"InvalidClientVariant", 400, R"({"error":"invalid_client: bad key"})", false,
                       "", "", -1, "invalid_client: bad key", true},
        TokenReplyCase{"InvalidGrantOutside400", 401, R"({"error":"invalid_grant"})", false, "", "",
                       -1, "invalid_grant", false},
        TokenReplyCase{"LongErrorIsCut", 400, Json{{"error", std::string(3000, 'e')}}.dump(), false,
                       "", "", -1, std::string(100, 'e') + "...", false}),
    [](const testing::TestParamInfo<TokenReplyCase>& info) {
        return std::string(info.param.name);
    });

// ---- the requests ---------------------------------------------------------------------------

TEST(TokenEndpointTest, ExchangeSendsEveryFieldFormEncoded) {
    // Each form value is percent-encoded with upper-case hex here, unlike the lower-case hex of
    // the authorisation address, and the fields go in a fixed order.
    const TestCertificates certificates;
    const ScopedCaBundle trusted(certificates.caFile());
    RawListener listener(certificates.certificateFile(), certificates.keyFile());
    const Dropbox::TokenEndpoint endpoint({.api = listener.url("/"), .appKey = "key+1"});
    const SecretText secret(std::string("s&t=u"));
    const Dropbox::TokenReply reply =
        endpoint.exchangeCode("a+b/c", "https://relay.test/redirect", secret);
    const std::string& request = listener.request();
    EXPECT_EQ(request.rfind("POST /oauth2/token HTTP/1.1\r\n", 0), 0U) << request;
    EXPECT_NE(request.find("\r\nContent-Type: application/x-www-form-urlencoded\r\n"),
              std::string::npos);
    EXPECT_EQ(request.substr(request.find("\r\n\r\n") + 4),
              "grant_type=authorization_code&code=a%2Bb%2Fc&client_id=key%2B1"
              "&client_secret=s%26t%3Du&redirect_uri=https%3A%2F%2Frelay.test%2Fredirect");
    // The listener answers an empty 200: an answer, but no token.
    EXPECT_EQ(reply.status, 200);
    EXPECT_FALSE(reply.ok());
    // status is 200 and failure is empty because the exchange itself succeeded; ok() is false only
    // because the reply holds no token.
    EXPECT_EQ(reply.failure, "");
}

// Each request gets a fresh listener. The PKCE exchange sends code_verifier instead of
// client_secret and redirect_uri, and a refresh sends only the grant, the refresh token and the
// client id.
TEST(TokenEndpointTest, PkceExchangeAndRefreshSendNoSecret) {
    const TestCertificates certificates;
    const ScopedCaBundle trusted(certificates.caFile());
    const SecretText verifier(std::string("v-1"));
    {
        RawListener listener(certificates.certificateFile(), certificates.keyFile());
        const Dropbox::TokenEndpoint endpoint({.api = listener.url(""), .appKey = "key"});
        endpoint.exchangeCodeWithVerifier("code", verifier);
        const std::string& request = listener.request();
        EXPECT_EQ(request.substr(request.find("\r\n\r\n") + 4),
                  "grant_type=authorization_code&code=code&client_id=key&code_verifier=v-1");
    }
    RawListener listener(certificates.certificateFile(), certificates.keyFile());
    const Dropbox::TokenEndpoint endpoint({.api = listener.url(""), .appKey = "key"});
    endpoint.refresh(SecretText(std::string("r.B")));
    const std::string& request = listener.request();
    EXPECT_EQ(request.substr(request.find("\r\n\r\n") + 4),
              "grant_type=refresh_token&refresh_token=r.B&client_id=key");
}

// An http api address in either letter case is refused before connecting: notSent is set, the
// status stays 0, and the failure text never includes the refresh token.
TEST(TokenEndpointTest, PlainHttpIsRefusedBeforeAnythingIsSent) {
    for (const char* api : {"http://127.0.0.1:9", "HTTP://127.0.0.1:9"}) {
        const Dropbox::TokenEndpoint endpoint({.api = api});
        const Dropbox::TokenReply reply = endpoint.refresh(SecretText(std::string("r.B")));
        EXPECT_TRUE(reply.notSent) << api;
        EXPECT_EQ(reply.status, 0);
        EXPECT_EQ(reply.failure.find("r.B"), std::string::npos);
    }
}
