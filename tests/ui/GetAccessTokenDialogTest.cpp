// The access-token dialog driven with real clicks and keys: OK before and after a
// successful link click, Escape after one, and its texts with the application name.
#include <gdk/gdkkeysyms.h>
#include <glibmm/main.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "common/ApplicationName.h"
#include "tests/ui/GuiTestSupport.h"
#include "ui/BalloonMessage.h"
#include "ui/GetAccessTokenDialog.h"

using ui_test::PumpUntil;

namespace {

void ClickLink(GetAccessTokenDialog& dialog) {
    ui_test::ClickAt(dialog.authorizeLink(), 30, dialog.authorizeLink().get_allocated_height() / 2);
}

class TokenDialogTest : public testing::Test {
  protected:
    void SetUp() override {
        dialog.authorize.connect([this](GetAccessTokenDialog&) {
            ++authorizeCalls;
            return authorizeAnswer;
        });
        dialog.signal_response().connect([this](int id) { responses.push_back(id); });
    }
    // The product's own name, set before the dialog is built: what a user sees.
    struct ProductName {
        ProductName() { SetApplicationName("Velmora"); }
    } productName;
    GetAccessTokenDialog dialog;
    bool authorizeAnswer = true;
    int authorizeCalls = 0;
    std::vector<int> responses;
};

// Another name than the product's, so that replaced and kept texts can be told apart. The
// header's description is made once per process, so it is checked with the product name.
TEST(TokenDialogTexts, CarryTheApplicationNameInAllSixPlaces) {
    SetApplicationName("Velmora");
    EXPECT_EQ(GetAccessTokenDialog().header().description(),
              "Allow Velmora very limited access to your Dropbox account");
    SetApplicationName("Probe");
    GetAccessTokenDialog dialog;
    EXPECT_EQ(dialog.instructions().text(),
              "In order to check that the Dropbox desktop application is working properly on "
              "this computer, Probe needs to work with your Dropbox account. You must <b>connect "
              "Probe</b> at www.dropbox.com.\n\nNote that when you connect Probe to Dropbox, "
              "Probe <b>will not be able to read or write any of your regular files "
              "online</b>. Probe will create a new folder and confine all its activity there.");
    EXPECT_EQ(dialog.instructions2().text(),
              "Afterwards, click the <b>I have connected Probe</b> button to get your access "
              "token.");
    EXPECT_EQ(dialog.okButton().get_label(), "I have connected Probe");
    EXPECT_EQ(dialog.authorizeLink().url(), "Connect Probe at www.dropbox.com");
    EXPECT_EQ(dialog.authorizeLink().get_tooltip_text(), "Connect Probe at www.dropbox.com");
    // The link's own text has no marker and stays as it is.
    EXPECT_EQ(dialog.authorizeLink().text(),
              "Please click here to visit www.dropbox.com and connect Velmora");
    EXPECT_EQ(dialog.header().title(), "Get Dropbox Access Token");
    EXPECT_EQ(dialog.get_title(), "Get Dropbox Access Token");
    SetApplicationName("Velmora");
}

TEST_F(TokenDialogTest, EnterBeforeConnectingShowsTheBalloonAndKeepsTheDialog) {
    ASSERT_TRUE(ui_test::ShowAndWait(dialog));
    ui_test::PressKey(dialog, GDK_KEY_Return);
    ASSERT_TRUE(PumpUntil([&] { return dialog.connectFirstBalloon() != nullptr; }));
    const Windows::BalloonMessage* const balloon = dialog.connectFirstBalloon();
    EXPECT_EQ(balloon->title(), "Please connect first");
    EXPECT_EQ(balloon->get_relative_to(), &dialog.authorizeLink());
    EXPECT_TRUE(responses.empty());
    EXPECT_EQ(dialog.header().description(),
              "Allow Velmora very limited access to your Dropbox account");

    // What the user sees, balloon included; kept as a build artefact.
    // Mapped, and faded in: GTK shows popovers with a short transition.
    ASSERT_TRUE(PumpUntil([&] { return balloon->get_mapped() && balloon->get_opacity() >= 1.0; }));
    int draws = 0;
    const_cast<Windows::BalloonMessage*>(balloon)->signal_draw().connect(
        [&](const Cairo::RefPtr<Cairo::Context>&) {
            ++draws;
            return false;
        },
        true);
    const_cast<Windows::BalloonMessage*>(balloon)->queue_draw();
    ASSERT_TRUE(PumpUntil([&] { return draws > 0; }));
    // The balloon's pixels reach the dialog's window with a later frame; give it a few.
    const auto settled = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
    PumpUntil([&] { return std::chrono::steady_clock::now() > settled; });
    std::filesystem::create_directories(UI_ARTEFACTS_DIR);
    EXPECT_TRUE(ui_test::SaveScreenshot(
        dialog, std::string(UI_ARTEFACTS_DIR) + "/get-access-token-dialog.png"));

    // On a loaded machine a click can reach the server before the button is ready for it
    // and be lost: it is repeated until the balloon answers it.
    const auto answered = [&] {
        return dialog.connectFirstBalloon() != nullptr && dialog.connectFirstBalloon() != balloon;
    };
    for (int click = 0; click < 20 && !answered(); ++click) {
        ui_test::Click(dialog.okButton());
        PumpUntil(answered, 1000);
    }
    ASSERT_TRUE(answered());
    EXPECT_TRUE(responses.empty());
    EXPECT_FALSE(dialog.isConnected());
}

TEST_F(TokenDialogTest, OkAfterASuccessfulLinkClickEndsWithOk) {
    const auto result = [&] {
        Glib::signal_idle().connect([&] {
            if (!dialog.get_mapped() || !dialog.get_window()->is_viewable()) {
                return true;
            }
            ClickLink(dialog);
            EXPECT_TRUE(PumpUntil([&] { return authorizeCalls == 1; }));
            ui_test::Click(dialog.okButton());
            return false;
        });
        return dialog.doModal();
    }();
    EXPECT_EQ(result, Gtk::RESPONSE_OK);
    EXPECT_EQ(authorizeCalls, 1);
    EXPECT_TRUE(dialog.isConnected());
}

TEST_F(TokenDialogTest, AFailedAuthorizeKeepsOkRefused) {
    authorizeAnswer = false;
    ASSERT_TRUE(ui_test::ShowAndWait(dialog));
    ClickLink(dialog);
    ASSERT_TRUE(PumpUntil([&] { return authorizeCalls == 1; }));
    EXPECT_FALSE(dialog.isConnected());
    ui_test::Click(dialog.okButton());
    ASSERT_TRUE(PumpUntil([&] { return dialog.connectFirstBalloon() != nullptr; }));
    EXPECT_TRUE(responses.empty());
}

TEST_F(TokenDialogTest, EscapeAfterASuccessfulLinkClickEndsWithCancel) {
    ASSERT_TRUE(ui_test::ShowAndWait(dialog));
    ClickLink(dialog);
    ASSERT_TRUE(PumpUntil([&] { return authorizeCalls == 1; }));
    ASSERT_TRUE(dialog.isConnected());
    ui_test::PressKey(dialog, GDK_KEY_Escape);
    ASSERT_TRUE(PumpUntil([&] { return !responses.empty(); }));
    EXPECT_EQ(responses, std::vector<int>{Gtk::RESPONSE_CANCEL});
}

TEST_F(TokenDialogTest, CancelButtonEndsWithCancel) {
    ASSERT_TRUE(ui_test::ShowAndWait(dialog));
    ui_test::Click(dialog.cancelButton());
    ASSERT_TRUE(PumpUntil([&] { return !responses.empty(); }));
    EXPECT_EQ(responses, std::vector<int>{Gtk::RESPONSE_CANCEL});
}

TEST(TokenDialogWithoutHandler, ALinkClickAnswersFalse) {
    GetAccessTokenDialog dialog;
    ASSERT_TRUE(ui_test::ShowAndWait(dialog));
    ClickLink(dialog);
    ui_test::Click(dialog.okButton());
    ASSERT_TRUE(PumpUntil([&] { return dialog.connectFirstBalloon() != nullptr; }));
    EXPECT_FALSE(dialog.isConnected());
}

}  // namespace
