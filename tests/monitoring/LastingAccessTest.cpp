// Lasting access: dropbox-sim's PKCE, offline access and refresh grant; velmora-check
// authorize driven by a scripted browser; runs that refresh first; refused refresh tokens
// and token files that others can read.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <regex>
#include <thread>

#include "cli/Pkce.h"
#include "tests/monitoring/CheckEnvironment.h"
#include "tests/sim/SimApi.h"
#include "tests/support/ChildProcess.h"
#include "windows/Keyring.h"
#include "windows/SettingsStore.h"

using namespace testing_support;
using Json = nlohmann::json;
namespace fs = std::filesystem;

namespace {

// How long a program that a test talks to may run before it is taken to hang.
constexpr std::chrono::seconds kRunLimit{120};

const char* const kVerifier = "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXkdBjftJeZ4CVP";
const curl::HeaderMap kForm = {{"Content-Type", "application/x-www-form-urlencoded"}};

std::string Browse(const std::string& url) {
    curl::DataResponse response;
    const int status =
        curl::Get(url, &response, nullptr, true, 30, false, false, "", curl::DefaultIPResolution);
    return status == 200 ? response.data() : "status " + std::to_string(status);
}

// What a person does in the browser: opens the authorise page, presses Allow and reads the
// code off the page. Returns the code, empty when there was none.
std::string AllowInBrowser(const std::string& authorizeUrl, const std::string& webUrl) {
    const std::string page = Browse(authorizeUrl);
    std::string form = "decision=allow";
    const std::regex hidden("<input type=\"hidden\" name=\"([^\"]+)\" value=\"([^\"]*)\">");
    for (auto it = std::sregex_iterator(page.begin(), page.end(), hidden);
         it != std::sregex_iterator(); ++it) {
        form += "&" + (*it)[1].str() + "=" + curl::URLEncode((*it)[2].str().c_str());
    }
    const Reply allowed = Call(webUrl + "/oauth2/authorize", form, kForm);
    std::smatch match;
    return std::regex_search(allowed.body, match, std::regex("<code>([^<]+)</code>"))
               ? match[1].str()
               : std::string();
}

// A code as the page gives it for these authorisation parameters.
std::string CodeFor(const DropboxSimFixture& sim, const std::string& parameters) {
    return AllowInBrowser(sim.webUrl() +
                              "/oauth2/authorize?client_id=velmora-sim-app&response_type=code" +
                              parameters,
                          sim.webUrl());
}

Reply TokenRequest(const DropboxSimFixture& sim, const std::string& form) {
    return Call(sim.apiUrl() + "/oauth2/token", "client_id=velmora-sim-app&" + form, kForm);
}

std::string Field(const Reply& reply, const char* name) {
    const Json body = Json::parse(reply.body, nullptr, false);
    return body.is_object() ? body.value(name, "") : "";
}

void WriteTokenFile(const TempDir& config, const std::string& token, mode_t mode) {
    fs::create_directories(config.file("Brisvane"));
    const std::string path = config.file("Brisvane/velmora-check.token");
    WriteAll(path, token + "\n");
    ::chmod(path.c_str(), mode);
}

int TokenRequests(const DropboxSimFixture& sim) {
    std::string log;
    sim.control("requests", "{}", &log);
    const Json entries = Json::parse(log);
    return static_cast<int>(std::count_if(entries.begin(), entries.end(), [](const Json& entry) {
        return entry["path"] == "/oauth2/token";
    }));
}

}  // namespace

TEST(SimPkce, CodeNeedsTheMatchingVerifierAndOfflineAccessGivesARefreshToken) {
    DropboxSimFixture sim({false, 200, {"--token-lifetime", "2"}});
    const std::string s256 = "&code_challenge=" + S256Challenge(kVerifier) +
                             "&code_challenge_method=S256&token_access_type=offline";
    struct Case {
        const char* what;
        std::string parameters;  // of the authorisation request
        std::string exchange;    // besides grant_type, code and client_id
        int status;
        const char* error;
        bool refreshToken;
    };
    const Case cases[] = {
        {"S256", s256, std::string("code_verifier=") + kVerifier, 200, "", true},
        {"plain", std::string("&code_challenge=") + kVerifier + "&code_challenge_method=plain",
         std::string("code_verifier=") + kVerifier, 200, "", false},
        {"wrong verifier", s256, std::string("code_verifier=") + kVerifier + "x", 400,
         "invalid_grant", false},
        {"plain verifier for S256", s256, "code_verifier=" + S256Challenge(kVerifier), 400,
         "invalid_grant", false},
        {"no verifier, no secret", s256, "", 400, "invalid_client", false},
        {"verifier without challenge", "&token_access_type=offline",
         std::string("code_verifier=") + kVerifier, 400, "invalid_client", false},
        {"secret without PKCE", "&token_access_type=online", "client_secret=velmora-sim-secret",
         200, "", false},
    };
    for (const Case& c : cases) {
        const std::string code = CodeFor(sim, c.parameters);
        ASSERT_FALSE(code.empty()) << c.what;
        const Reply reply =
            TokenRequest(sim, "grant_type=authorization_code&code=" + code + "&" + c.exchange);
        EXPECT_EQ(reply.status, c.status) << c.what << ": " << reply.body;
        EXPECT_EQ(Field(reply, "error").rfind(c.error, 0), 0U) << c.what << ": " << reply.body;
        EXPECT_EQ(!Field(reply, "refresh_token").empty(), c.refreshToken) << c.what;
    }
    EXPECT_EQ(Field(TokenRequest(sim, "grant_type=authorization_code&code=" + CodeFor(sim, s256) +
                                          "&code_verifier=short"),
                    "error_description"),
              "invalid code verifier");

    // An unknown challenge method is refused on the authorise page.
    EXPECT_EQ(
        Browse(sim.webUrl() + "/oauth2/authorize?client_id=velmora-sim-app&response_type=code&code_"
                              "challenge=abc&code_challenge_method=S512"),
        "status 400");
}

TEST(SimPkce, RefreshGrantGivesShortLivedTokensUntilRevoked) {
    DropboxSimFixture sim({false, 200, {"--token-lifetime", "2"}});
    const std::string code =
        CodeFor(sim, "&code_challenge=" + S256Challenge(kVerifier) +
                         "&code_challenge_method=S256&token_access_type=offline");
    const std::string refresh =
        Field(TokenRequest(sim, "grant_type=authorization_code&code=" + code +
                                    "&code_verifier=" + kVerifier),
              "refresh_token");
    ASSERT_FALSE(refresh.empty());

    const Reply refreshed = TokenRequest(sim, "grant_type=refresh_token&refresh_token=" + refresh);
    ASSERT_EQ(refreshed.status, 200) << refreshed.body;
    const Json body = Json::parse(refreshed.body);
    EXPECT_EQ(body.size(), 3U) << "access_token, token_type, expires_in only";
    EXPECT_EQ(body.value("expires_in", 0), 2);
    const std::string access = body.value("access_token", "");
    const std::string lookup = R"({"path": "/nothing"})";
    EXPECT_EQ(Rpc(sim, "files/get_metadata", lookup, access).status, 409)
        << "not found, but allowed";
    // The access token ends with its lifetime.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    Reply expired;
    while ((expired = Rpc(sim, "files/get_metadata", lookup, access)).status == 409 &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    EXPECT_EQ(expired.status, 401);
    EXPECT_NE(expired.body.find("expired_access_token"), std::string::npos) << expired.body;

    EXPECT_EQ(sim.control("refresh/revoke", "{\"token\": \"" + refresh + "\"}"), 200);
    const Reply revoked = TokenRequest(sim, "grant_type=refresh_token&refresh_token=" + refresh);
    EXPECT_EQ(revoked.status, 400);
    EXPECT_EQ(
        revoked.body,
        R"({"error": "invalid_grant", "error_description": "refresh token is invalid or revoked"})");
    EXPECT_EQ(sim.control("refresh/revoke", "{\"token\": \"" + refresh + "\"}"), 404);
}

TEST(Authorize, ScriptedBrowserAllowsAndTheRefreshTokenLandsInAPrivateFile) {
    DropboxSimFixture sim;
    TempDir config;
    ChildProcess authorize({VELMORA_CHECK_PATH, "authorize"}, CheckEnvironment(sim, config, ""),
                           ChildInput::Pipe);
    ASSERT_TRUE(authorize.waitForOutput("press Enter: ")) << authorize.output();
    std::smatch match;
    const std::string output = authorize.output();
    ASSERT_TRUE(std::regex_search(output, match, std::regex("(https://\\S+/oauth2/authorize\\S+)")))
        << output;
    const std::string url = match[1];
    EXPECT_NE(url.find("token_access_type=offline"), std::string::npos) << url;
    EXPECT_NE(url.find("code_challenge_method=S256"), std::string::npos) << url;
    EXPECT_EQ(url.find("secret"), std::string::npos) << url;
    const std::string code = AllowInBrowser(url, sim.webUrl());
    ASSERT_FALSE(code.empty());
    authorize.type(code + "\n");
    ASSERT_EQ(authorize.wait(kRunLimit), 0) << authorize.output() << authorize.errors();
    const std::string path = config.file("Brisvane/velmora-check.token");
    EXPECT_NE(authorize.output().find("its refresh token is kept in " + path + "."),
              std::string::npos)
        << authorize.output();
    struct stat status {};
    ASSERT_EQ(::stat(path.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600U);

    // The stored token is a working refresh token of a PKCE client (no secret needed).
    const std::string refresh = ReadAll(path).substr(0, ReadAll(path).find('\n'));
    EXPECT_EQ(TokenRequest(sim, "grant_type=refresh_token&refresh_token=" + refresh).status, 200);
    EXPECT_EQ(authorize.output().find(refresh), std::string::npos);

    // No code pasted: nothing changes.
    ChildProcess empty({VELMORA_CHECK_PATH, "authorize"}, CheckEnvironment(sim, config, ""),
                       ChildInput::Pipe);
    ASSERT_TRUE(empty.waitForOutput("press Enter: "));
    empty.closeInput();
    EXPECT_EQ(empty.wait(kRunLimit), 2);
    EXPECT_NE(empty.errors().find("no code given"), std::string::npos);
    EXPECT_EQ(ReadAll(path), refresh + "\n");

    // A made-up code is refused by the service.
    ChildProcess wrong({VELMORA_CHECK_PATH, "authorize"}, CheckEnvironment(sim, config, ""),
                       ChildInput::Pipe);
    ASSERT_TRUE(wrong.waitForOutput("press Enter: "));
    wrong.type("not-a-code\n");
    EXPECT_EQ(wrong.wait(kRunLimit), 2);
    EXPECT_NE(wrong.errors().find("the code was not accepted: invalid_grant (code doesn't exist "
                                  "or has expired)"),
              std::string::npos)
        << wrong.errors();
}

TEST(LastingAccess, ARunGetsAFreshAccessTokenFromTheStoredRefreshToken) {
    DropboxSimFixture sim({true, 200, {}});
    sim.control("client/sync");
    const auto ready = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!fs::exists(sim.localAppFolder()) && std::chrono::steady_clock::now() < ready) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    sim.control("refresh/add", R"({"token": "rt-stored-by-authorize-0123456789"})");
    TempDir config;
    WriteTokenFile(config, "rt-stored-by-authorize-0123456789", 0600);
    ChildProcess check({VELMORA_CHECK_PATH, "--folder", sim.localFolder()},
                       CheckEnvironment(sim, config, ""), ChildInput::Pipe);
    // The folder check in the cloud needs a working access token.
    EXPECT_TRUE(check.waitForOutput("Dropbox has uploaded the folder to the cloud."))
        << check.output() << check.errors();
    EXPECT_EQ(TokenRequests(sim), 1);
    std::string log;
    sim.control("requests", "{}", &log);
    EXPECT_EQ(log.find("rt-stored-by-authorize"), std::string::npos);
}

TEST(LastingAccess, RevokedRefreshTokenOrAReadableTokenFileIsNotCarriedOut) {
    DropboxSimFixture sim({true, 200, {}});
    sim.control("refresh/add", R"({"token": "rt-revoked-0123456789"})");
    sim.control("refresh/revoke", R"({"token": "rt-revoked-0123456789"})");
    TempDir config;
    WriteTokenFile(config, "rt-revoked-0123456789", 0600);
    const auto environment = CheckEnvironment(sim, config, "");

    ChildProcess revoked({VELMORA_CHECK_PATH, "--folder", sim.localFolder()}, environment);
    EXPECT_EQ(revoked.wait(), 2);
    EXPECT_EQ(revoked.errors(),
              "velmora-check: the stored authorisation was refused (invalid_grant (refresh token "
              "is invalid or revoked)); run 'velmora-check authorize' again\n");
    ChildProcess plugin({VELMORA_CHECK_PATH, "--folder", sim.localFolder(), "--format", "nagios"},
                        environment);
    EXPECT_EQ(plugin.wait(), 3);
    EXPECT_EQ(plugin.output().rfind("VELMORA UNKNOWN - velmora-check: the stored authorisation "
                                    "was refused",
                                    0),
              0U)
        << plugin.output();
    EXPECT_EQ(TokenRequests(sim), 2);

    WriteTokenFile(config, "rt-revoked-0123456789", 0644);
    ChildProcess readable({VELMORA_CHECK_PATH, "--folder", sim.localFolder()}, environment);
    EXPECT_EQ(readable.wait(), 2);
    const std::string path = config.file("Brisvane/velmora-check.token");
    EXPECT_EQ(readable.errors(), "velmora-check: the token file '" + path +
                                     "' can be read by others (mode 0644); refusing to use it: "
                                     "make it private with 'chmod 600 " +
                                     path + "' and run 'velmora-check authorize' again\n");
    EXPECT_EQ(TokenRequests(sim), 2) << "the token of a readable file is never sent";

    // A token in the environment takes precedence: the stored one is not even looked at (the
    // run then stops at the missing folder).
    auto withToken = environment;
    withToken["VELMORA_ACCESS_TOKEN"] = sim.token();
    ChildProcess given({VELMORA_CHECK_PATH, "--folder", sim.localFolder() + "/none"}, withToken);
    EXPECT_EQ(given.wait(), 2);
    EXPECT_EQ(given.errors().rfind("velmora-check: Unable to access the Dropbox folder", 0), 0U)
        << given.errors();
    EXPECT_NE(given.output().find("Unable to access the Dropbox folder"), std::string::npos);
    EXPECT_EQ(TokenRequests(sim), 2);
}

// With the session's keyring: an unlocked one keeps the token; a locked or missing default
// collection would need a password prompt that nobody answers on a server, so the file is
// used instead and nothing waits.
TEST(Authorize, TheSessionKeyringIsUsedWhenUnlockedAndNeverWaitedOn) {
    if (std::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr) {
        GTEST_SKIP() << "no D-Bus session (run inside scripts/with-test-session)";
    }
    const bool unlocked = Windows::Keyring::Usable();
    DropboxSimFixture sim({true, 200, {}});
    TempDir config;
    auto environment = CheckEnvironment(sim, config, "");
    environment["DBUS_SESSION_BUS_ADDRESS"] = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    ChildProcess authorize({VELMORA_CHECK_PATH, "authorize"}, environment, ChildInput::Pipe);
    ASSERT_TRUE(authorize.waitForOutput("press Enter: ")) << authorize.output();
    std::smatch match;
    const std::string output = authorize.output();
    ASSERT_TRUE(
        std::regex_search(output, match, std::regex("(https://\\S+/oauth2/authorize\\S+)")));
    authorize.type(AllowInBrowser(match[1], sim.webUrl()) + "\n");
    const std::string path = config.file("Brisvane/velmora-check.token");
    ASSERT_TRUE(authorize.waitForOutput("its refresh token is kept in "))
        << authorize.output() << authorize.errors();
    EXPECT_EQ(authorize.wait(kRunLimit), 0);
    EXPECT_NE(authorize.output().find(unlocked ? std::string("kept in the keyring.")
                                               : "kept in " + path + "."),
              std::string::npos)
        << authorize.output();
    EXPECT_EQ(fs::exists(path), !unlocked);
    // In the keyring it is the refresh-token setting, beside the window's access token.
    EXPECT_EQ(Windows::Keyring::Lookup(Windows::kDropboxRefreshTokenEntry).has_value(), unlocked);

    // A run finds it: revoked, it is refused with the advice to authorise again.
    sim.control("refresh/revoke", "{}");
    ChildProcess check({VELMORA_CHECK_PATH, "--folder", sim.localFolder()}, environment);
    EXPECT_EQ(check.wait(), 2);
    EXPECT_NE(check.errors().find("run 'velmora-check authorize' again"), std::string::npos)
        << check.errors();
    EXPECT_EQ(TokenRequests(sim), 2) << "the exchange and the refused refresh";
}
