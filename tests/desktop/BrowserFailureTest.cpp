// When the browser cannot be started for an address, the warning that follows offers the
// address to copy.
#include <glib.h>
#include <glibmm/main.h>
#include <gtest/gtest.h>
#include <gtkmm/clipboard.h>
#include <gtkmm/messagedialog.h>

#include <sys/stat.h>

#include <fstream>
#include <string>

#include "app/App.h"
#include "common/Error.h"
#include "gui/Gui.h"
#include "tests/support/TempDir.h"
#include "tests/ui/GuiTestSupport.h"
#include "ui/AddressMessageBox.h"
#include "ui/GetAccessTokenDialog.h"

namespace {

// Answers the first message box that appears: what it said and the address it offered
// (empty for a box that offers none), then presses the copy button of an address box.
struct BoxAnswer {
    std::string text;
    std::string offered;
    std::string copied;
    Gtk::Window* parent = nullptr;
    bool answered = false;
    sigc::connection poll;

    explicit BoxAnswer(const std::string& url) {
        poll = Glib::signal_timeout().connect([this, url] { return look(url); }, 50);
    }
    ~BoxAnswer() { poll.disconnect(); }
    BoxAnswer(const BoxAnswer&) = delete;
    BoxAnswer& operator=(const BoxAnswer&) = delete;

    bool look(const std::string& url) {
        for (Gtk::Window* window : Gtk::Window::list_toplevels()) {
            auto* plain = dynamic_cast<Gtk::MessageDialog*>(window);
            if (plain == nullptr || !plain->get_mapped()) {
                continue;
            }
            text = plain->property_text().get_value();
            parent = plain->get_transient_for();
            if (auto* box = dynamic_cast<Windows::AddressMessageBox*>(window)) {
                offered = box->addressField().get_text();
                Gtk::Clipboard::get()->set_text("something else");
                ui_test::Click(box->copyButton());
                ui_test::PumpUntil([&] {
                    copied = Gtk::Clipboard::get()->wait_for_text();
                    return copied == url;
                });
            }
            plain->response(Gtk::RESPONSE_OK);
            answered = true;
            return false;
        }
        return true;
    }
};

// Nothing that could open an address can be found while one lives.
class NoBrowser {
  public:
    NoBrowser() : _path(g_getenv("PATH") != nullptr ? g_getenv("PATH") : "") {
        g_setenv("PATH", "/nonexistent", TRUE);
        g_unsetenv("BROWSER");
    }
    ~NoBrowser() { g_setenv("PATH", _path.c_str(), TRUE); }
    NoBrowser(const NoBrowser&) = delete;
    NoBrowser& operator=(const NoBrowser&) = delete;

  private:
    std::string _path;
};

}  // namespace

TEST(BrowserFailure, WarningOffersTheAddressToCopy) {
    if (!Windows::EnsureGtk()) {
        GTEST_SKIP() << "no display";
    }
    const std::string url = "https://www.dropbox.com/oauth2/authorize?state=velmora-test";
    Velmora::ControllerServices services = Velmora::App::DesktopControllerServices();
    {
        const NoBrowser none;
        EXPECT_THROW(services.openUrl(url.c_str()), Brisvane::Error);
    }
    const BoxAnswer answer(url);
    services.showWarning(nullptr, "Unable to open www.dropbox.com in your browser.");
    EXPECT_EQ(answer.text, "Unable to open www.dropbox.com in your browser.");
    EXPECT_EQ(answer.offered, url);
    EXPECT_EQ(answer.copied, url);
}

// Any other warning is a plain box over the window the controller named.
TEST(BrowserFailure, OtherWarningsArePlainBoxesOverTheirOwner) {
    if (!Windows::EnsureGtk()) {
        GTEST_SKIP() << "no display";
    }
    Velmora::ControllerServices services = Velmora::App::DesktopControllerServices();
    GetAccessTokenDialog owner;
    const BoxAnswer answer("");
    services.showWarning(&owner, "Failed to get an access token:\n\nNo token for this id.");
    EXPECT_TRUE(answer.answered);
    EXPECT_EQ(answer.text, "Failed to get an access token:\n\nNo token for this id.");
    EXPECT_EQ(answer.offered, "");
    EXPECT_EQ(answer.parent, &owner);
}

// A launcher that fails only after a while (here: when the test lets it) does not hold the
// caller up; its failure is shown when it comes, with the address to copy.
TEST(BrowserFailure, LateLauncherFailureIsShownWhenItComes) {
    if (!Windows::EnsureGtk()) {
        GTEST_SKIP() << "no display";
    }
    const testing_support::TempDir bin;
    const std::string gate = bin.file("gate");
    const std::string launcher = bin.file("xdg-open");
    {
        std::ofstream script(launcher);
        script << "#!/bin/sh\nwhile [ ! -e \"" << gate
               << "\" ]; do /bin/sleep 0.05; done\nexit 4\n";
    }
    ::chmod(launcher.c_str(), 0755);
    const std::string url = "https://www.dropbox.com/oauth2/authorize?state=late";
    Velmora::ControllerServices services = Velmora::App::DesktopControllerServices();
    const std::string path = g_getenv("PATH") != nullptr ? g_getenv("PATH") : "";
    g_setenv("PATH", bin.path().c_str(), TRUE);
    g_unsetenv("BROWSER");
    EXPECT_NO_THROW(services.openUrl(url.c_str()));
    const BoxAnswer answer(url);
    { std::ofstream touch(gate); }
    // The fallbacks, tried when the launcher has failed, find nothing on PATH either.
    EXPECT_TRUE(ui_test::PumpUntil([&] { return answer.answered; }));
    g_setenv("PATH", path.c_str(), TRUE);
    EXPECT_EQ(answer.text, "Unable to open www.dropbox.com in your browser.");
    EXPECT_EQ(answer.offered, url);
}
