// What the main window keeps between runs and what it says when it cannot: the token is
// written to the keyring only when it changed, a token the keyring refuses and a settings
// file that cannot be written are reported in the window.
#include <glib.h>
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>

#include "common/ApplicationName.h"
#include "gui/Gui.h"
#include "tests/support/TempDir.h"
#include "tests/ui/GuiTestSupport.h"
#include "ui/VelmoraDialog.h"
#include "windows/SettingsStore.h"

using testing_support::TempDir;
using Velmora::Dialog;

namespace {

constexpr const char* kSection = "Settings";
constexpr const char* kToken = "DropboxAccessToken";

class SettingsKeptTest : public testing::Test {
  protected:
    void SetUp() override {
        if (!Windows::EnsureGtk()) {
            GTEST_SKIP() << "no display";
        }
        SetApplicationName("Velmora");
        g_setenv("XDG_CONFIG_HOME", _config.path().c_str(), TRUE);
        // A read first: a store that is the session keyring's very first call can meet a
        // prompt to create the default keyring.
        Windows::GetProfileString(kSection, kToken);
        ASSERT_TRUE(Windows::WriteProfileString(kSection, kToken,
                                                "sl.Stored0123456789abcdefghijklmnopqrstu"));
    }
    void TearDown() override {
        _dialog.reset();
        Windows::WriteProfileString(kSection, kToken, "");
    }
    void open() {
        _dialog = std::make_unique<Dialog>();
        _dialog->signal_response().connect([this](int id) { _response = id; });
        _dialog->startTest().connect(
            [this](Velmora::MainWindow&, const char*, const char*) { ++_starts; });
        ASSERT_TRUE(ui_test::ShowAndWait(*_dialog));
    }
    void press(Windows::ButtonControl& button) {
        button.Gtk::Button::clicked();
        ui_test::PumpUntil([] { return g_main_context_pending(nullptr) == FALSE; }, 2000);
    }
    Windows::BalloonMessage* balloon() const {
        return const_cast<Windows::BalloonMessage*>(_dialog->balloon());
    }
    std::string balloonTitle() const {
        return balloon() != nullptr ? std::string(balloon()->title()) : std::string();
    }
    void closeBalloon() {
        balloon()->close();
        ui_test::PumpUntil([this] { return _dialog->balloon() == nullptr; });
    }

    TempDir _config;
    TempDir _dropbox;
    std::unique_ptr<Dialog> _dialog;
    int _response = 0;
    int _starts = 0;
};

}  // namespace

// The stored token fills the field once the keyring answers; Start and Done with it leave
// the keyring alone (here it was changed behind the window's back meanwhile, and keeps that).
// The "Precise timing" check box is a setting beside the folder: a click is kept, the next
// window starts with it, and it is what the run is asked for.
TEST_F(SettingsKeptTest, PreciseTimingIsKeptForTheNextWindow) {
    open();
    EXPECT_FALSE(_dialog->preciseTiming());
    _dialog->preciseTimingCheck().clicked();
    EXPECT_TRUE(_dialog->preciseTiming());
    EXPECT_EQ(Windows::GetProfileString(kSection, "PreciseTiming"), "1");
    _dialog.reset();
    open();
    EXPECT_TRUE(_dialog->preciseTimingCheck().get_active());
    EXPECT_TRUE(_dialog->preciseTiming());
    _dialog->preciseTimingCheck().clicked();
    _dialog.reset();
    open();
    EXPECT_FALSE(_dialog->preciseTiming());
}

TEST_F(SettingsKeptTest, UnchangedTokenIsNotWrittenAgain) {
    open();
    ASSERT_TRUE(ui_test::PumpUntil([this] {
        return _dialog->accessTokenEdit().get_text() == "sl.Stored0123456789abcdefghijklmnopqrstu";
    }));
    ASSERT_TRUE(
        Windows::WriteProfileString(kSection, kToken, "sl.Elsewhere0123456789abcdefghijklmnopq"));
    _dialog->dropboxFolderEdit().setText(_dropbox.path());
    press(_dialog->startTestButton());
    EXPECT_EQ(_starts, 1);
    press(_dialog->doneButton());
    ASSERT_TRUE(ui_test::PumpUntil([this] { return _response != 0; }));
    EXPECT_EQ(Windows::GetProfileString(kSection, kToken),
              "sl.Elsewhere0123456789abcdefghijklmnopq");
}

TEST_F(SettingsKeptTest, TokenTheKeyringRefusesIsReportedOnceAndDoneStillCloses) {
    open();
    const Windows::SecretWriteFailureForTests refusing;
    _dialog->dropboxFolderEdit().setText(_dropbox.path());
    _dialog->accessTokenEdit().setText("sl.Refused0123456789abcdefghijklmnopqrs");
    press(_dialog->startTestButton());
    EXPECT_EQ(_starts, 1);  // the run goes on without the token kept
    ASSERT_TRUE(ui_test::PumpUntil([this] { return balloonTitle() == "Access Token Not Kept"; }));
    EXPECT_EQ(balloon()->get_relative_to(), &_dialog->accessTokenEdit());
    closeBalloon();
    press(_dialog->doneButton());
    EXPECT_TRUE(ui_test::PumpUntil([this] { return _response != 0; }));
    EXPECT_EQ(balloonTitle(), "");
}

TEST_F(SettingsKeptTest, UnreadableSettingsFileIsReportedOnce) {
    const std::string folder = _config.path() + "/Brisvane";
    g_mkdir_with_parents(folder.c_str(), 0700);
    std::ofstream(folder + "/Velmora.conf") << "this is [not a key file\n";
    open();
    // Start needs the stored token, which the keyring hands over after the window opens.
    ASSERT_TRUE(ui_test::PumpUntil([this] { return _dialog->accessTokenEdit().hasText(false); }));
    _dialog->dropboxFolderEdit().setText(_dropbox.path());
    press(_dialog->startTestButton());
    EXPECT_EQ(balloonTitle(), "Settings Not Saved");
    ASSERT_NE(balloon(), nullptr);
    EXPECT_EQ(balloon()->get_relative_to(), &_dialog->dropboxFolderEdit());
    closeBalloon();
    press(_dialog->startTestButton());
    EXPECT_EQ(_starts, 2);
    EXPECT_EQ(balloonTitle(), "");
}
