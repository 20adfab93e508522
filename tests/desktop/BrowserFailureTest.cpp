// When the browser cannot be started for an address, the warning that follows offers the
// address to copy.
#include <glib.h>
#include <glibmm/main.h>
#include <gtest/gtest.h>
#include <gtkmm/clipboard.h>
#include <gtkmm/messagedialog.h>

#include <string>

#include "app/App.h"
#include "common/Error.h"
#include "platform/Gui.h"
#include "tests/ui/GuiTestSupport.h"
#include "ui/AddressMessageBox.h"

namespace {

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
    std::string shownText;
    std::string offered;
    std::string copied;
    sigc::connection answer = Glib::signal_timeout().connect(
        [&]() {
            for (Gtk::Window* window : Gtk::Window::list_toplevels()) {
                auto* plain = dynamic_cast<Gtk::MessageDialog*>(window);
                if (plain == nullptr || !plain->get_mapped()) {
                    continue;
                }
                auto* box = dynamic_cast<Windows::AddressMessageBox*>(window);
                if (box == nullptr) {  // a box that offers nothing: answered as it is
                    shownText = plain->property_text().get_value();
                    plain->response(Gtk::RESPONSE_OK);
                    return false;
                }
                shownText = box->property_text().get_value();
                offered = box->addressField().get_text();
                Gtk::Clipboard::get()->set_text("something else");
                ui_test::Click(box->copyButton());
                ui_test::PumpUntil([&] {
                    copied = Gtk::Clipboard::get()->wait_for_text();
                    return copied == url;
                });
                box->response(Gtk::RESPONSE_OK);
                return false;
            }
            return true;
        },
        50);
    services.showWarning(nullptr, "Unable to open www.dropbox.com in your browser.");
    answer.disconnect();
    EXPECT_EQ(shownText, "Unable to open www.dropbox.com in your browser.");
    EXPECT_EQ(offered, url);
    EXPECT_EQ(copied, url);
}
