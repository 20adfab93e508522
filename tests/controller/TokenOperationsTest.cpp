// The controller's access-token operations: the check before a run against dropbox-sim, the
// authorisation request, and the lookup against a stand-in relay over verified HTTPS.
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <nlohmann/json.hpp>
#include <regex>
#include <stdexcept>
#include <thread>

#include "common/Error.h"
#include "common/Text.h"
#include "controller/Controller.h"
#include "controller/TokenEndpoints.h"
#include "tester/AccessTokenCheck.h"
#include "tests/controller/RecordingWindow.h"
#include "tests/support/DropboxSimFixture.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ScopedCaBundle.h"
#include "tests/support/ScopedEndpoints.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TestCertificates.h"

using namespace testing_support;

namespace {

// ---- onCheckAccessToken against dropbox-sim ---------------------------------------------

struct CheckCase {
    // Used as the test's name and by PrintTo.
    const char* label;
    int length;           // of the token checked; 0: the fixture's token
    bool known;           // whether the simulator knows the token
    const char* control;  // a control call made first, "" for none
    const char* body;     // its body; %TOKEN% stands for the token checked
    const char* error;    // the expected rejection, "" when the token passes
    int requests;         // get_metadata requests the check makes
};

// Each row is one check. For example, "ThirtyTwoCharactersPass" builds "sl." plus 29 'k's (32
// characters), registers it, and expects one request. A token that is too short or too long is
// rejected without any request. A server error or a dropped connection lets the token pass.
const CheckCase kCheckCases[] = {
    {"GoodToken", 0, true, "", "", "", 1},
    {"ThirtyTwoCharactersPass", 32, true, "", "", "", 1},
    {"ThirtyOneCharactersAreTooShort", 31, true, "", "",
     "This is not a valid Dropbox access token (too short)", 0},
    {"UnknownTokenIsRefused", 40, false, "", "",
     "The Dropbox access token was refused (invalid_access_token)", 1},
    {"TooLongForAToken", 64 * 1024, false, "", "",
     "This is not a valid Dropbox access token (too long)", 0},
    {"MalformedAnswerQuotingTheToken", 0, true, "fault",
     R"({"route": "/2/files/get_metadata", "status": 400, "content_type": "text/plain",
         "body": "Error in call to API function \"files/get_metadata\": Invalid authorization value in HTTP header \"Authorization\": \"Bearer %TOKEN%\"."})",
     "The Dropbox access token was refused (malformed)", 1},
    {"MissingScopeIsRefused", 0, true, "fault",
     R"({"route": "/2/files/get_metadata", "status": 401,
         "body": "{\"error_summary\": \"missing_scope/...\", \"error\": {\".tag\": \"missing_scope\"}}"})",
     "The Dropbox access token was refused (missing_scope)", 1},
    {"ExpiredToken", 0, true, "token/expire", R"({"token": "%TOKEN%"})",
     "The Dropbox access token has expired", 1},
    {"ExpiredInCapitals", 0, true, "fault",
     R"({"route": "/2/files/get_metadata", "status": 401,
         "body": "{\"error_summary\": \"EXPIRED_ACCESS_TOKEN/.\", \"error\": {\".tag\": \"EXPIRED_ACCESS_TOKEN\"}}"})",
     "The Dropbox access token has expired", 1},
    {"ExpiredInMixedCasePlainText", 0, true, "fault",
     R"({"route": "/2/files/get_metadata", "status": 400, "content_type": "text/plain",
         "body": "Token is Expired_Access_Token now"})",
     "The Dropbox access token has expired", 1},
    {"ServerErrorIsIgnored", 0, true, "fault",
     R"({"route": "/2/files/get_metadata", "status": 500, "content_type": "text/plain",
         "body": "oops"})",
     "", 1},
    {"DroppedConnectionIsIgnored", 0, true, "fault",
     R"({"route": "/2/files/get_metadata", "drop": true})", "", 1},
};

// Makes gtest print the case's label instead of its raw fields.
void PrintTo(const CheckCase& c, std::ostream* out) {
    *out << c.label;
}

class CheckAccessTokenTest : public testing::TestWithParam<CheckCase> {
  protected:
    // Asks the simulator for its request log and counts the entries on the get_metadata path. The
    // log is cleared just before each check, so only that check's requests are counted.
    int metadataRequests() const {
        std::string log;
        _sim.control("requests", "{}", &log);
        int count = 0;
        for (const auto& entry : nlohmann::json::parse(log)) {
            count += entry["path"] == "/2/files/get_metadata" ? 1 : 0;
        }
        return count;
    }

    DropboxSimFixture _sim;
    // Built with empty services, because the token check needs none of them.
    Velmora::Controller _controller{Velmora::ControllerServices{}};
};

TEST_P(CheckAccessTokenTest, RejectsTokensDropboxDoesNotTake) {
    const CheckCase& c = GetParam();
    std::string token = _sim.token();
    if (c.length > 0) {
        // The token is rebuilt at the row's length. For example, length 40 gives "sl." followed by
        // 37 'k's.
        token = "sl." + std::string(static_cast<std::size_t>(c.length) - 3, 'k');
        // Tokens marked unknown are never registered, so the simulator refuses them.
        if (c.known) {
            ASSERT_EQ(_sim.control("token/add", R"({"token": ")" + token + "\"}"), 200);
        }
    }
    if (*c.control != '\0') {
        std::string body = c.body;
        // The body can quote the token it applies to, as in the fault that echoes the
        // Authorization header or the call that expires the token.
        ReplaceAll(body, "%TOKEN%", token);
        ASSERT_EQ(_sim.control(c.control, body), 200);
    }
    // Clears the log so that only the requests of the check below are counted.
    _sim.control("requests/clear");

    if (*c.error == '\0') {
        EXPECT_NO_THROW(_controller.onCheckAccessToken(token.c_str()));
    } else {
        try {
            _controller.onCheckAccessToken(token.c_str());
            ADD_FAILURE() << "the token was accepted";
        } catch (const Brisvane::Error& e) {
            // The exact message is compared, because the controller shows it to the user as it is.
            EXPECT_STREQ(e.what(), c.error);
        }
    }
    EXPECT_EQ(metadataRequests(), c.requests);
}

INSTANTIATE_TEST_SUITE_P(Cases, CheckAccessTokenTest, testing::ValuesIn(kCheckCases),
                         [](const testing::TestParamInfo<CheckCase>& info) {
                             return std::string(info.param.label);
                         });

TEST(MaskTokenTest, KeepsFourCharactersAndTheLength) {
    // "sl.abcdefghij" has 13 characters. The first four are kept, then the three-byte marker, then
    // the length "13". A token shorter than four characters keeps all of its characters.
    EXPECT_EQ(Velmora::MaskToken("sl.abcdefghij"),
              "sl.a\xE2\x80\xA6"
              "13");
    EXPECT_EQ(Velmora::MaskToken("ab"),
              "ab\xE2\x80\xA6"
              "2");
}

// ---- onAuthorize ------------------------------------------------------------------------

TEST(AuthorizationIdTest, HostAndTimeWithSeparatorsTurnedIntoDashesThenTheRandomPart) {
    // The '/', ' ' and ':' in the time each become '-'. An empty host still leaves the dash that
    // separates it, so the id begins with '-'.
    EXPECT_EQ(Velmora::AuthorizationId("OFFICE-PC", "2017/08/01 14:05:09", "0f"),
              "OFFICE-PC-2017-08-01-14-05-09-0f");
    EXPECT_EQ(Velmora::AuthorizationId("", "2017/08/01 14:05:09", "0f"), "-2017-08-01-14-05-09-0f");
}

TEST(AuthorizationIdTest, RandomPartHas128BitsAndDiffers) {
    // 16 random bytes give 32 lowercase hex digits, and two calls give different values.
    const std::string first = Velmora::RandomHex(16);
    EXPECT_TRUE(std::regex_match(first, std::regex("[0-9a-f]{32}"))) << first;
    EXPECT_NE(first, Velmora::RandomHex(16));
}

TEST(TokenEndpointsTest, PublicHostsUnlessTheEnvironmentSaysOtherwise) {
    {
        // Default endpoints and an unset relay variable give the public web host and the relay
        // address the build is configured with.
        const ScopedEndpoints dropbox(Dropbox::Endpoints{});
        const ScopedEnv relay("VELMORA_RELAY_URL", nullptr);
        EXPECT_EQ(Velmora::DropboxWebUrl(), "https://www.dropbox.com");
        EXPECT_EQ(Velmora::RelayUrl(), VELMORA_TEST_DEFAULT_RELAY_URL);
    }
    // Trailing slashes are trimmed from both bases, so neither the path nor the redirect address
    // gets a double slash. The redirect address is percent-encoded with lowercase hex digits.
    const ScopedEndpoints dropbox({.web = "https://web.test:8443/"});
    const ScopedEnv relay("VELMORA_RELAY_URL", "https://relay.test//");
    EXPECT_EQ(Velmora::AuthorizeUrl("ID"),
              std::string("https://web.test:8443/oauth2/authorize?client_id=") +
                  VELMORA_TEST_APP_KEY +
                  "&redirect_uri=https%3a%2f%2frelay.test%2fapi%2fvelmora%2fauthorization-redirect"
                  "&response_type=code&state=ID");
    // A value that needs encoding cannot add or change a parameter.
    EXPECT_EQ(Velmora::AuthorizeUrl("a b&client_id=x"),
              std::string("https://web.test:8443/oauth2/authorize?client_id=") +
                  VELMORA_TEST_APP_KEY +
                  "&redirect_uri=https%3a%2f%2frelay.test%2fapi%2fvelmora%2fauthorization-redirect"
                  "&response_type=code&state=a+b%26client_id%3dx");
    EXPECT_EQ(Velmora::LookupUrl("ID"), "https://relay.test/api/velmora/lookup-access-token?id=ID");
}

class AuthorizeTest : public testing::Test {
  protected:
    AuthorizeTest() {
        // Every address asked for is recorded, even when opening it then fails.
        _services.openUrl = [this](const char* url) {
            _opened.emplace_back(url);
            if (_browserFails) {
                throw Brisvane::Error("No browser");
            }
        };
        _services.showWarning = [this](Velmora::MessageOwner* owner, const std::string& text) {
            _warnings.push_back(text);
            _warningOwner = owner;
        };
    }

    const ScopedEndpoints _web{{.web = "https://web.test"}};
    const ScopedEnv _relay{"VELMORA_RELAY_URL", "https://relay.test"};
    Velmora::ControllerServices _services;
    std::vector<std::string> _opened;
    std::vector<std::string> _warnings;
    Velmora::MessageOwner* _warningOwner = nullptr;
    bool _browserFails = false;
};

TEST_F(AuthorizeTest, OpensTheAuthorisationPageWithAFreshIdEachTime) {
    Velmora::Controller controller(_services);
    // There is no id until the first onAuthorize call. Each call then makes a new one: host name,
    // date and time, and 32 hex digits.
    EXPECT_EQ(controller.authorizationId(), "");
    ASSERT_TRUE(controller.onAuthorize(nullptr));
    const std::string first = controller.authorizationId();
    ASSERT_TRUE(controller.onAuthorize(nullptr));
    const std::string second = controller.authorizationId();

    const std::regex form("^" + Velmora::LocalHostName() +
                          R"(-\d{4}-\d\d-\d\d-\d\d-\d\d-\d\d-[0-9a-f]{32}$)");
    EXPECT_TRUE(std::regex_match(first, form)) << first;
    EXPECT_TRUE(std::regex_match(second, form)) << second;
    EXPECT_NE(first, second);
    ASSERT_EQ(_opened.size(), 2U);
    EXPECT_EQ(_opened[0], Velmora::AuthorizeUrl(first));
    EXPECT_EQ(_opened[1], Velmora::AuthorizeUrl(second));
    EXPECT_TRUE(_warnings.empty());
}

TEST_F(AuthorizeTest, BrowserThatCannotBeOpenedIsReportedOverTheDialog) {
    _browserFails = true;
    Velmora::Controller controller(_services);
    struct StandInDialog : Velmora::MessageOwner {};
    StandInDialog dialog;
    // On failure, onAuthorize returns false, and the warning is shown over the dialog that was
    // passed in.
    EXPECT_FALSE(controller.onAuthorize(&dialog));
    EXPECT_EQ(_warnings,
              std::vector<std::string>{"Unable to open www.dropbox.com in your browser."});
    EXPECT_EQ(_warningOwner, &dialog);
}

TEST_F(AuthorizeTest, WithoutAWarningBoxTheFailureReachesTheTraceLog) {
    _browserFails = true;
    // With no warning box set, the same text goes only to the trace log.
    _services.showWarning = nullptr;
    const LogCapture log;
    Velmora::Controller controller(_services);
    EXPECT_FALSE(controller.onAuthorize(nullptr));
    EXPECT_NE(log.messages().find("Unable to open www.dropbox.com in your browser."),
              std::string::npos)
        << log.messages();
}

// ---- onGetAccessToken against a stand-in relay ------------------------------------------

// An HTTPS relay on a free loopback port that answers lookups as the test says.
class StubRelay {
  public:
    explicit StubRelay(const TestCertificates& certificates)
        : _server(certificates.certificateFile().c_str(), certificates.keyFile().c_str()) {
        // The handler runs on the server's threads. The mutex guards the answer and the ids it
        // records against the test thread.
        _server.Get("/api/velmora/lookup-access-token",
                    [this](const httplib::Request& request, httplib::Response& response) {
                        const std::lock_guard<std::mutex> lock(_mutex);
                        _ids.push_back(request.get_param_value("id"));
                        response.status = _status;
                        response.set_content(_body, "text/plain");
                    });
        // Binds to a free loopback port first. The constructor then waits until the server is
        // running, so the first request cannot be refused.
        _port = _server.bind_to_any_port("127.0.0.1");
        _thread = std::thread([this] { _server.listen_after_bind(); });
        while (!_server.is_running()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    // Stopping ends listen_after_bind, so the thread can be joined.
    ~StubRelay() {
        _server.stop();
        _thread.join();
    }
    StubRelay(const StubRelay&) = delete;
    StubRelay& operator=(const StubRelay&) = delete;

    std::string url() const { return "https://localhost:" + std::to_string(_port); }
    void answer(int status, const std::string& body) {
        const std::lock_guard<std::mutex> lock(_mutex);
        _status = status;
        _body = body;
    }
    std::vector<std::string> ids() const {
        const std::lock_guard<std::mutex> lock(_mutex);
        return _ids;
    }

  private:
    httplib::SSLServer _server;
    int _port = 0;
    std::thread _thread;
    mutable std::mutex _mutex;
    int _status = 200;
    std::string _body;
    std::vector<std::string> _ids;
};

// A loopback port nobody listens on.
int ClosedPort() {
    // Binding with port 0 lets the kernel pick a free port, which getsockname reads back. The
    // socket is then closed, so nothing listens on that port.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                       ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0;
    ::close(fd);
    if (!bound) {
        throw std::runtime_error("no free loopback port");
    }
    return ntohs(address.sin_port);
}

class LookupTest : public testing::Test {
  protected:
    // One set of certificates is made for the whole suite and shared by every test in it.
    static void SetUpTestSuite() { s_certificates = std::make_unique<TestCertificates>(); }
    static void TearDownTestSuite() { s_certificates.reset(); }

    LookupTest() {
        _services.makeWindow = [this] {
            auto window = std::make_unique<RecordingWindow>(
                _log, [](RecordingWindow& shown) { shown.getToken(); });
            _window = window.get();
            return window;
        };
        // The dialog "clicks" the link _clicks times, and only the last click's result counts.
        // With zero clicks, or with _confirm false, the dialog reports a cancel.
        _services.runAccessTokenDialog =
            [this](Velmora::MainWindow&, const Velmora::ControllerServices::AuthorizeLink& link) {
                _log.add("dialog", "");
                bool connected = false;
                for (int i = 0; i < _clicks; ++i) {
                    connected = link(nullptr);
                }
                return connected && _confirm;
            };
        _services.openUrl = [this](const char* url) { _log.add("openUrl", url); };
        _services.showWarning = [this](Velmora::MessageOwner* owner, const std::string& text) {
            _log.add("showWarning", text);
            _warningOwners.push_back(owner);
        };
    }

    // Shows the window, whose "Get..." request runs the dialog and the lookup.
    std::vector<WindowCall> getToken() {
        // A new controller each time, so every call starts with no id.
        _controller = std::make_unique<Velmora::Controller>(_services);
        _controller->run();
        std::vector<WindowCall> calls;
        for (const WindowCall& call : _log.calls()) {
            // Dialog, browser and showModal calls are dropped, leaving what the window and the
            // message box got.
            if (call.name != "showModal" && call.name != "dialog" && call.name != "openUrl") {
                calls.push_back(call);
            }
        }
        return calls;
    }
    void expectWarning(const std::vector<WindowCall>& calls, const std::string& start,
                       const std::string& end = ".") {
        // Exactly one call is expected, a warning whose text has the given start and end.
        ASSERT_EQ(calls.size(), 1U);
        EXPECT_EQ(calls[0].name, "showWarning");
        EXPECT_TRUE(calls[0].text.starts_with(start)) << calls[0].text;
        EXPECT_TRUE(calls[0].text.ends_with(end)) << calls[0].text;
    }

    static std::unique_ptr<TestCertificates> s_certificates;
    // Needs s_certificates, which SetUpTestSuite makes before any test object is built. _relayUrl
    // comes after it because it reads the relay's URL.
    StubRelay _relay{*s_certificates};
    const ScopedEnv _relayUrl{"VELMORA_RELAY_URL", _relay.url()};
    const ScopedCaBundle _ca{s_certificates->caFile()};
    WindowCallLog _log;
    Velmora::ControllerServices _services;
    std::unique_ptr<Velmora::Controller> _controller;
    // The window shown (gone once getToken returns; only compared) and the owner of each
    // warning.
    const Velmora::MessageOwner* _window = nullptr;
    std::vector<const Velmora::MessageOwner*> _warningOwners;
    int _clicks = 1;
    bool _confirm = true;
};

std::unique_ptr<TestCertificates> LookupTest::s_certificates;

struct AnswerCase {
    const char* label;
    int status;
    std::string body;
    std::string call;  // the window call that follows
    std::string text;
};

// The body is trimmed first. 256 characters are kept, but 257 after trimming become "Internal
// server error". An error body gets a period added, and one that is too long is replaced by the
// generic text.
const AnswerCase kAnswerCases[] = {
    {"TokenIsTrimmed", 200, " \t sl.token-abc \r\n", "setAccessToken", "sl.token-abc"},
    {"Exactly256CharactersAreKept", 200, std::string(256, 't'), "setAccessToken",
     std::string(256, 't')},
    {"Over256CharactersBecomeAServerError", 200, " " + std::string(257, 't') + " ",
     "setAccessToken", "Internal server error"},
    {"NotFound", 404, "No token for this id\n", "showWarning",
     "Failed to get an access token:\n\nNo token for this id."},
    {"LongErrorText", 410, std::string(257, 'x'), "showWarning",
     "Failed to get an access token:\n\nInternal server error."},
};

void PrintTo(const AnswerCase& c, std::ostream* out) {
    *out << c.label;
}

class LookupAnswerTest : public LookupTest, public testing::WithParamInterface<AnswerCase> {};

TEST_P(LookupAnswerTest, AnswerReachesTheWindow) {
    const AnswerCase& c = GetParam();
    _relay.answer(c.status, c.body);
    const std::vector<WindowCall> calls = getToken();
    ASSERT_EQ(calls.size(), 1U);
    EXPECT_EQ(calls[0].name, c.call);
    EXPECT_EQ(calls[0].text, c.text);
    // Exactly one lookup was made, and it used the controller's id.
    EXPECT_EQ(_relay.ids(), std::vector<std::string>{_controller->authorizationId()});
    // A warning is shown over the main window.
    const std::vector<const Velmora::MessageOwner*> owners =
        c.call == "showWarning" ? std::vector{_window}
                                : std::vector<const Velmora::MessageOwner*>{};
    EXPECT_EQ(_warningOwners, owners);
}

INSTANTIATE_TEST_SUITE_P(Cases, LookupAnswerTest, testing::ValuesIn(kAnswerCases),
                         [](const testing::TestParamInfo<AnswerCase>& info) {
                             return std::string(info.param.label);
                         });

TEST_F(LookupTest, LooksUpTheIdOfTheLastClickAndTracesTheTokenMasked) {
    const LogCapture log;
    // Two clicks open two addresses with different ids, but only the id of the last click is
    // looked up.
    _clicks = 2;
    const std::string token = "sl.secret-token-value";
    _relay.answer(200, token);
    const std::vector<WindowCall> calls = getToken();
    ASSERT_EQ(calls.size(), 1U);
    EXPECT_EQ(calls[0].text, token);

    const std::vector<WindowCall> all = _log.calls();
    ASSERT_EQ(std::count_if(all.begin(), all.end(),
                            [](const WindowCall& call) { return call.name == "openUrl"; }),
              2);
    EXPECT_EQ(_relay.ids(), std::vector<std::string>{_controller->authorizationId()});
    // In the log, entries 0 and 1 are showModal and dialog, so entries 2 and 3 are the two openUrl
    // calls.
    EXPECT_NE(all[2].text, all[3].text);  // two clicks, two ids
    // "sl.secret-token-value" has 21 characters, so the trace shows its first four, the marker,
    // and "21".
    EXPECT_NE(log.messages().find("Controller::onGetAccessToken: Response for id [" +
                                  _controller->authorizationId() +
                                  "] = [sl.s\xE2\x80\xA6"
                                  "21].\n"),
              std::string::npos)
        << log.messages();
    // The full token appears nowhere in the captured log.
    EXPECT_EQ(log.contents().find(token), std::string::npos);
}

TEST_F(LookupTest, CancelledDialogDoesNothing) {
    // A cancelled dialog makes no window call and sends no lookup to the relay.
    _confirm = false;
    EXPECT_TRUE(getToken().empty());
    EXPECT_TRUE(_relay.ids().empty());
}

TEST_F(LookupTest, RelayDownIsReported) {
    const LogCapture log;
    // Nothing listens on this port, so the GET fails and the failure is traced.
    const ScopedEnv down("VELMORA_RELAY_URL", "https://localhost:" + std::to_string(ClosedPort()));
    expectWarning(getToken(),
                  "Failed to complete the authorization process and get an access token:\n\n");
    EXPECT_NE(log.messages().find("Controller::onGetAccessToken: GET failed ["), std::string::npos);
}

TEST_F(LookupTest, RelayCertificateIsVerified) {
    // The bundle now trusts a different CA, so the TLS handshake fails and the relay's handler is
    // never reached.
    const ScopedCaBundle otherCa(s_certificates->otherCaFile());
    expectWarning(getToken(),
                  "Failed to complete the authorization process and get an access token:\n\n");
    EXPECT_TRUE(_relay.ids().empty());
}

TEST_F(LookupTest, PlainHttpRelayIsRefusedBeforeConnecting) {
    // The same port over plain http is refused before any connection is made. The warning then
    // ends by naming the address as not https.
    const ScopedEnv plain("VELMORA_RELAY_URL",
                          "http://localhost:" + _relay.url().substr(_relay.url().rfind(':') + 1));
    expectWarning(getToken(),
                  "Failed to complete the authorization process and get an access token:\n\n",
                  " is not an https:// address.");
    EXPECT_TRUE(_relay.ids().empty());
}

}  // namespace
