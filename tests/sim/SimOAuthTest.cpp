// The OAuth 2 code flow, with libcurl in the browser's place.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <regex>

#include "tests/sim/SimApi.h"

using namespace testing_support;
using Json = nlohmann::json;

namespace {

// The one redirect URI the simulator is started with. The authorize requests and the token
// exchange must send this same value, or they are refused as in the last test.
const char* const kRedirect = "https://relay.example/api/velmora/authorization-redirect";

// Holds the status, the body and the Location header of a single GET, kept as a browser would see
// them.
struct Page {
    int status;
    std::string body;
    std::string location;
};

// Location is taken from the raw response headers with a regex and stops at the line end. It stays
// empty when there was no redirect.
Page Browse(const std::string& url) {
    curl::DataResponse response;
    Page page;
    page.status =
        curl::Get(url, &response, nullptr, true, 30, false, false, "", curl::DefaultIPResolution);
    page.body = response.data();
    std::smatch match;
    const std::string& headers = response.headers();
    if (std::regex_search(headers, match, std::regex("Location: ([^\r\n]*)"))) {
        page.location = match[1];
    }
    return page;
}

// The state value is fixed so that a later test can find it echoed unchanged in the redirect.
std::string AuthorizeUrl(const DropboxSimFixture& sim, const std::string& clientId,
                         const std::string& redirect) {
    return sim.webUrl() + "/oauth2/authorize?client_id=" + curl::URLEncode(clientId.c_str()) +
           "&response_type=code&redirect_uri=" + curl::URLEncode(redirect.c_str()) +
           "&state=host-1234-" + "a1b2c3d4e5f60718293a4b5c6d7e8f90";
}

// By default the client id and secret match the simulator's app, and the redirect URI must equal
// the one used at authorize time.
Reply Exchange(const DropboxSimFixture& sim, const std::string& code,
               const std::string& secret = "velmora-sim-secret") {
    const std::string form = "grant_type=authorization_code&code=" + code +
                             "&client_id=velmora-sim-app&client_secret=" + secret +
                             "&redirect_uri=" + curl::URLEncode(kRedirect);
    return Call(sim.apiUrl() + "/oauth2/token", form,
                {{"Content-Type", "application/x-www-form-urlencoded"}});
}

// Returns an empty string when the Location carries no code, so callers can assert on the code
// before using it.
std::string CodeFrom(const std::string& location) {
    std::smatch match;
    return std::regex_search(location, match, std::regex("[?&]code=([^&]+)")) ? match[1].str()
                                                                              : std::string();
}

}  // namespace

TEST(SimOAuth, AuthorizePageAsksAndTheAllowButtonRedirectsWithCodeAndState) {
    // Without --auto-approve the authorize GET answers 200 with a consent page rather than
    // redirecting.
    DropboxSimFixture sim({false, 200, {"--redirect-uri", kRedirect}});
    const Page page = Browse(AuthorizeUrl(sim, "velmora-sim-app", kRedirect));
    EXPECT_EQ(page.status, 200);
    EXPECT_NE(page.body.find("id=\"allow\">Allow</button>"), std::string::npos);

    // Posts what the consent form submits, here with decision=allow.
    const std::string form =
        "client_id=velmora-sim-app&response_type=code&redirect_uri=" + curl::URLEncode(kRedirect) +
        "&state=s1&decision=allow";
    const Reply allowed = Call(sim.webUrl() + "/oauth2/authorize", form,
                               {{"Content-Type", "application/x-www-form-urlencoded"}});
    EXPECT_EQ(allowed.status, 302);
    // A success redirects to the registered URI with ?code= first and state last. The trailing
    // CRLF pins the echoed state to exactly "s1".
    EXPECT_NE(allowed.headers.find(std::string("Location: ") + kRedirect + "?code="),
              std::string::npos)
        << allowed.headers;
    EXPECT_NE(allowed.headers.find("&state=s1\r\n"), std::string::npos);

    // "allow" occurs in the form only as the decision value, so the replace turns it into a deny,
    // which redirects with access_denied.
    const Reply denied = Call(sim.webUrl() + "/oauth2/authorize",
                              std::regex_replace(form, std::regex("allow"), "deny"),
                              {{"Content-Type", "application/x-www-form-urlencoded"}});
    EXPECT_NE(denied.headers.find("?error=access_denied&error_description="), std::string::npos);
}

TEST(SimOAuth, AutoApprovedCodeIsExchangedOnceForAWorkingToken) {
    // With --auto-approve the authorize GET redirects at once with a code and skips the consent
    // page.
    DropboxSimFixture sim({false, 200, {"--redirect-uri", kRedirect, "--auto-approve"}});
    const Page page = Browse(AuthorizeUrl(sim, "velmora-sim-app", kRedirect));
    ASSERT_EQ(page.status, 302);
    EXPECT_NE(page.location.find("&state=host-1234-a1b2c3d4e5f60718293a4b5c6d7e8f90"),
              std::string::npos);
    const std::string code = CodeFrom(page.location);
    ASSERT_FALSE(code.empty()) << page.location;

    // A wrong secret is refused first. The same code still works on the next line, so a failed
    // client check does not use up the code.
    EXPECT_EQ(Exchange(sim, code, "wrong").body,
              R"({"error": "invalid_client: Invalid client_id or client_secret"})");
    const Reply token = Exchange(sim, code);
    ASSERT_EQ(token.status, 200) << token.body;
    const Json body = Json::parse(token.body);
    EXPECT_EQ(body["token_type"], "bearer");
    for (const char* key : {"access_token", "expires_in", "scope", "uid", "account_id"}) {
        EXPECT_TRUE(body.contains(key)) << key;
    }
    const std::string accessToken = body["access_token"];
    EXPECT_GE(accessToken.size(), 32U);
    // A 409 for a missing path, not an authorization failure, shows that the new token is
    // accepted.
    EXPECT_EQ(Rpc(sim, "files/get_metadata", R"({"path": "/nothing"})", accessToken).status, 409);

    // A second exchange of the same code fails, because each code is good for one exchange only.
    const Reply again = Exchange(sim, code);
    EXPECT_EQ(again.status, 400);
    EXPECT_EQ(
        again.body,
        R"({"error": "invalid_grant", "error_description": "code doesn't exist or has expired"})");
}

TEST(SimOAuth, BadClientsRedirectsAndExpiredCodesAreRefused) {
    // A code lifetime of 0 makes every issued code already expired by the time it is exchanged.
    DropboxSimFixture sim(
        {false, 200, {"--redirect-uri", kRedirect, "--auto-approve", "--code-lifetime", "0"}});
    const Page badClient = Browse(AuthorizeUrl(sim, "someone-else", kRedirect));
    EXPECT_EQ(badClient.status, 400);
    EXPECT_NE(badClient.body.find("Invalid client_id: \"someone-else\"."), std::string::npos);

    const Page badRedirect = Browse(AuthorizeUrl(sim, "velmora-sim-app", "https://evil.example/"));
    EXPECT_EQ(badRedirect.status, 400);
    EXPECT_NE(badRedirect.body.find("redirect_uri"), std::string::npos);
    // An unregistered redirect URI gets an error page, not a redirect, so no code is sent there.
    EXPECT_TRUE(badRedirect.location.empty());

    const Page page = Browse(AuthorizeUrl(sim, "velmora-sim-app", kRedirect));
    const Reply expired = Exchange(sim, CodeFrom(page.location));
    EXPECT_EQ(expired.status, 400);
    EXPECT_NE(expired.body.find("code doesn't exist or has expired"), std::string::npos);
}
