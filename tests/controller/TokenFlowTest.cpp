// The access-token flow on real components: the controller opens the authorisation page
// through a stand-in xdg-open that follows it like a browser to dropbox-sim, which sends it
// on to velmora-relay, which exchanges the code at dropbox-sim; then the controller fetches
// the token from the relay and hands it to the window, and the token works at dropbox-sim.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "common/Error.h"
#include "controller/Controller.h"
#include "controller/TokenEndpoints.h"
#include "dropbox/Dropbox.h"
#include "tester/AccessTokenCheck.h"
#include "tests/controller/RecordingWindow.h"
#include "tests/support/DropboxSimFixture.h"
#include "tests/support/InProcessRelay.h"
#include "tests/support/RelayFixture.h"
#include "tests/support/ReservedPort.h"
#include "tests/support/ScopedEnv.h"

using namespace testing_support;

namespace {

// The start of the warning given when the lookup at the relay cannot be completed. Tests compare
// only this prefix, because the rest of the warning describes the failure itself.
const char* const kLookupFailed =
    "Failed to complete the authorization process and get an access token:\n\n";

// What the fake browser wrote to its result file: the last status, the address it was given and
// the last page.
struct BrowserVisit {
    int status = 0;
    std::string url;
    std::string page;
};

class TokenFlowTest : public testing::Test {
  protected:
    TokenFlowTest() {
        // Together with _path, which puts _bin first on PATH, this makes any xdg-open found
        // through PATH the fake browser.
        std::filesystem::create_symlink(FAKE_BROWSER_PATH, _bin.file("xdg-open"));
        // Each window, as soon as it is shown, asks for a token, which runs the dialog and then
        // the lookup.
        _services.makeWindow = [this] {
            return std::make_unique<RecordingWindow>(
                _log, [](RecordingWindow& window) { window.getToken(); });
        };
        // The user clicks the link (when asked to), waits for the browser to get to the
        // relay's page and confirms.
        _services.runAccessTokenDialog =
            [this](Velmora::MainWindow&, const Velmora::ControllerServices::AuthorizeLink& link) {
                // With no click, the dialog is confirmed without opening the page. The controller
                // goes straight to the lookup with the id it already has.
                if (!_click) {
                    return true;
                }
                // The previous result file is removed first, so that waitForVisit cannot read a
                // stale visit.
                std::filesystem::remove(_bin.file("visit"));
                // If the page could not be opened, the dialog reports that it was not confirmed,
                // and no lookup follows.
                if (!link(nullptr)) {
                    return false;
                }
                _visit = waitForVisit();
                return true;
            };
        _services.showWarning = [this](Velmora::MessageOwner*, const std::string& text) {
            _log.add("showWarning", text);
        };
    }

    // Starts the simulator and the relay; approval at the simulator's page is left to the
    // browser unless autoApprove.
    void start(bool autoApprove, const std::vector<std::string>& relayArguments = {}) {
        _relay = std::make_unique<RelayFixture>(startSim(autoApprove, relayArguments));
        // The relay's address reaches the program only through the environment variable. The
        // variable is set again each time a relay is started.
        _relayUrl = std::make_unique<ScopedEnv>("VELMORA_RELAY_URL", _relay->baseUrl());
    }

    // The same with the relay's server in this process, on a clock the test moves.
    InProcessRelay& startInProcess(bool autoApprove,
                                   const std::vector<std::string>& relayArguments = {}) {
        _inProcessRelay = std::make_unique<InProcessRelay>(startSim(autoApprove, relayArguments));
        _relayUrl = std::make_unique<ScopedEnv>("VELMORA_RELAY_URL", _inProcessRelay->baseUrl());
        return *_inProcessRelay;
    }

    // Starts the simulator; the relay's settings for it.
    RelayConfig startSim(bool autoApprove, const std::vector<std::string>& relayArguments) {
        // The simulator is given the relay's redirect address and the same app key and secret the
        // relay uses, so that the code exchange between them passes.
        std::vector<std::string> simArguments = {
            "--redirect-uri", RelayConfig::RedirectUri(_relayPort.port()),
            "--app-key",      Velmora::DropboxAppKey(),
            "--app-secret",   RelayConfig().appSecret};
        if (autoApprove) {
            simArguments.emplace_back("--auto-approve");
        }
        _sim = std::make_unique<DropboxSimFixture>(DropboxSimConfig{false, 200, simArguments});
        // The relay is pointed at this simulator and this port, with the program's own app key.
        // Any extra relay arguments pass straight through.
        RelayConfig config = RelayConfig::ForSim(*_sim, _relayPort.port());
        config.appKey = Velmora::DropboxAppKey();
        config.extraArguments = relayArguments;
        return config;
    }

    // Polls every 20 ms for up to 60 s. An empty or missing file counts as not yet written; the
    // fake browser renames a complete file into place, so a partial result is never read.
    BrowserVisit waitForVisit() const {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        std::string text;
        while ((text = ReadAll(_bin.file("visit"))).empty()) {
            if (std::chrono::steady_clock::now() > deadline) {
                ADD_FAILURE() << "the browser never reported";
                return {};
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        BrowserVisit visit;
        // Only the first two line feeds are split on. Everything after them is the page, which may
        // itself contain line feeds.
        const auto first = text.find('\n');
        const auto second = text.find('\n', first + 1);
        visit.status = std::stoi(text.substr(0, first));
        visit.url = text.substr(first + 1, second - first - 1);
        visit.page = text.substr(second + 1);
        return visit;
    }

    // Shows the window, whose "Get..." request runs the dialog and the lookup; the calls
    // the window and the message box got.
    std::vector<WindowCall> getToken() {
        // The controller is kept across calls, so a second getToken looks up with the id from the
        // first.
        if (!_controller) {
            _controller = std::make_unique<Velmora::Controller>(_services);
        }
        // Only the calls made during this run are returned, and showModal is left out.
        const std::size_t before = _log.calls().size();
        _controller->run();
        const std::vector<WindowCall> calls = _log.calls();
        std::vector<WindowCall> answer;
        for (std::size_t i = before; i < calls.size(); ++i) {
            if (calls[i].name != "showModal") {
                answer.push_back(calls[i]);
            }
        }
        return answer;
    }

    TempDir _bin;
    // Built after _bin, which it needs for its path. Member order matters here.
    const ScopedEnv _path{"PATH", _bin.path() + ":" + std::getenv("PATH")};
    const ScopedEnv _visitFile{"VELMORA_TEST_BROWSER_RESULT", _bin.file("visit")};
    ReservedPort _relayPort;
    std::unique_ptr<DropboxSimFixture> _sim;
    std::unique_ptr<RelayFixture> _relay;
    std::unique_ptr<InProcessRelay> _inProcessRelay;
    std::unique_ptr<ScopedEnv> _relayUrl;
    WindowCallLog _log;
    Velmora::ControllerServices _services = Velmora::DefaultControllerServices();
    std::unique_ptr<Velmora::Controller> _controller;
    bool _click = true;
    BrowserVisit _visit;
};

// Covers the full path of the token: it goes from the browser's Allow, through the relay, to the
// window and on to the simulator.
TEST_F(TokenFlowTest, TokenReachesTheWindowOnceAndWorks) {
    start(false);  // the browser presses Allow
    const std::vector<WindowCall> calls = getToken();

    // The browser was given exactly the authorisation address for the controller's current id.
    EXPECT_EQ(_visit.url, Velmora::AuthorizeUrl(_controller->authorizationId()));
    EXPECT_EQ(_visit.status, 200);
    EXPECT_NE(_visit.page.find("Velmora is authorized"), std::string::npos) << _visit.page;
    ASSERT_EQ(calls.size(), 1U);
    ASSERT_EQ(calls[0].name, "setAccessToken") << calls[0].text;
    const std::string token = calls[0].text;
    EXPECT_GE(token.size(), 32U);
    // The simulator accepts the token, and refuses it once a character is appended.
    EXPECT_NO_THROW(Velmora::CheckAccessToken(token));
    EXPECT_FALSE(Dropbox::pathExists(token, "/nothing-here"));
    EXPECT_THROW(Dropbox::pathExists(token + "x", "/nothing-here"), Brisvane::Error);

    // The relay hands the token out only once.
    _click = false;
    // No new click, so the lookup reuses the same id. The relay has already given out its token
    // for that id.
    const std::vector<WindowCall> again = getToken();
    ASSERT_EQ(again.size(), 1U);
    EXPECT_EQ(again[0].text,
              "Failed to get an access token:\n\nNo access token is waiting for this "
              "authorization.");
}

TEST_F(TokenFlowTest, AutoApprovedAuthorisationGivesAToken) {
    start(true);
    const std::vector<WindowCall> calls = getToken();
    ASSERT_EQ(calls.size(), 1U);
    EXPECT_EQ(calls[0].name, "setAccessToken") << calls[0].text;
    EXPECT_NO_THROW(Velmora::CheckAccessToken(calls[0].text));
}

TEST_F(TokenFlowTest, DeclinedAuthorisationIsReported) {
    start(false);
    // The fake browser presses Cancel on the authorisation page instead of Allow.
    const ScopedEnv deny("VELMORA_TEST_BROWSER_DECISION", "deny");
    const std::vector<WindowCall> calls = getToken();
    EXPECT_NE(_visit.page.find("Authorization declined"), std::string::npos) << _visit.page;
    ASSERT_EQ(calls.size(), 1U);
    EXPECT_EQ(calls[0].name, "showWarning");
    EXPECT_EQ(calls[0].text, "Failed to get an access token:\n\nThe authorization was declined.");
}

TEST_F(TokenFlowTest, ExpiredIdIsReported) {
    // The relay runs in this process with a token lifetime of 60 seconds, on a clock the test can
    // move.
    InProcessRelay& relay = startInProcess(true, {"--token-lifetime", "60"});
    _services.runAccessTokenDialog = [this, &relay](
                                         Velmora::MainWindow&,
                                         const Velmora::ControllerServices::AuthorizeLink& link) {
        std::filesystem::remove(_bin.file("visit"));
        EXPECT_TRUE(link(nullptr));
        _visit = waitForVisit();
        // The user takes longer than the relay keeps the token.
        relay.clock().advance(std::chrono::seconds(61));
        return true;
    };
    const std::vector<WindowCall> calls = getToken();
    EXPECT_NE(_visit.page.find("Velmora is authorized"), std::string::npos) << _visit.page;
    ASSERT_EQ(calls.size(), 1U);
    EXPECT_EQ(calls[0].text,
              "Failed to get an access token:\n\nThe authorization has expired; please "
              "authorize again.");
}

TEST_F(TokenFlowTest, RelayDownIsReported) {
    start(true);
    _services.runAccessTokenDialog =
        [this](Velmora::MainWindow&, const Velmora::ControllerServices::AuthorizeLink& link) {
            std::filesystem::remove(_bin.file("visit"));
            EXPECT_TRUE(link(nullptr));
            _visit = waitForVisit();
            // The relay goes down after the browser has reached it but before the controller's
            // lookup.
            _relay->stop();
            return true;
        };
    const std::vector<WindowCall> calls = getToken();
    ASSERT_EQ(calls.size(), 1U);
    EXPECT_EQ(calls[0].name, "showWarning");
    EXPECT_TRUE(calls[0].text.starts_with(kLookupFailed)) << calls[0].text;
}

}  // namespace
