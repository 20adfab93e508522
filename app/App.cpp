#include "app/App.h"

#include <glib.h>

#include <clocale>
#include <cstdlib>
#include <memory>
#include <string>

#include "common/ApplicationName.h"
#include "common/Error.h"
#include "common/Trace.h"
#include "gui/Gui.h"
#include "gui/MessageBox.h"
#include "startup/StartupReport.h"
#include "ui/AddressMessageBox.h"
#include "ui/GetAccessTokenDialog.h"
#include "ui/OwnerWindow.h"
#include "ui/VelmoraDialog.h"
#include "windows/SettingsStore.h"
#include "windows/Shell.h"

namespace Velmora {

namespace {

constexpr const char* kApplicationName = "Velmora";
constexpr const char* kLogFileName = "Velmora.txt";
constexpr int kLogKilobytes = 5000;

// $HOME/Velmora_Logging; logging is on only when the user has made that folder.
std::string LoggingDirectory() {
    const char* const home = std::getenv("HOME");
    return std::string(home != nullptr ? home : "") + "/Velmora_Logging";
}

// The window the user is working in, to own a late message; null when none is active.
Gtk::Window* ActiveWindow() {
    for (Gtk::Window* const window : Gtk::Window::list_toplevels()) {
        if (window->is_active()) {
            return window;
        }
    }
    return nullptr;
}

// "Unable to open www.dropbox.com in your browser." for an address on www.dropbox.com.
std::string BrowserFailureText(const std::string& address) {
    std::string name = address;
    const std::string::size_type start = name.find("://");
    if (start != std::string::npos) {
        name = name.substr(start + 3);
    }
    name = name.substr(0, name.find_first_of("/?#"));
    return "Unable to open " + name + " in your browser.";
}

}  // namespace

App::App(ControllerServices services)
    : Windows::Application(kApplicationName), _controller(std::move(services)) {
    SetApplicationName(name().c_str());
    StartLoggingIfNecessary(LoggingDirectory(), kLogFileName, kLogKilobytes);
    std::setlocale(LC_ALL, "");
    // The settings live in a folder named after the company; make sure it exists.
    const std::string settingsFile = Windows::SettingsFilePath();
    gchar* const folder = g_path_get_dirname(settingsFile.c_str());
    if (g_mkdir_with_parents(folder, 0700) != 0) {
        ASSERT_FAILED("hKey != NULL");
        TRACE("Velmora::App: Unable to create the settings folder [%s].\n", folder);
    }
    g_free(folder);
}

App::~App() = default;

ControllerServices App::DesktopControllerServices() {
    ControllerServices services = DefaultControllerServices();
    // An address the browser could not be started for is offered in the warning that
    // follows, for the user to copy.
    auto failedAddress = std::make_shared<std::string>();
    // The browser is started without waiting for the launcher, which may take seconds; a
    // failure that comes later is shown then, with the address to copy.
    services.openUrl = [failedAddress](const char* url) {
        failedAddress->clear();
        try {
            const std::string address = url;
            Windows::OpenURLAsync(url, [address](const std::string& reason) {
                TRACE("Velmora::App: Unable to open [%s]: [%s].\n", address.c_str(),
                      reason.c_str());
                Windows::ShowAddressMessageBox(ActiveWindow(), BrowserFailureText(address),
                                               GetApplicationName(), address);
            });
        } catch (...) {
            *failedAddress = url;
            throw;
        }
    };
    services.showWarning = [failedAddress](MessageOwner* owner, const std::string& text) {
        Gtk::Window* const window = OwnerWindow(owner);
        if (failedAddress->empty() || !Windows::EnsureGtk()) {
            Windows::ShowMessageBox(window, text, GetApplicationName(),
                                    Windows::MessageBoxIcon::Warning);
            return;
        }
        const std::string address = *failedAddress;
        failedAddress->clear();
        Windows::ShowAddressMessageBox(window, text, GetApplicationName(), address);
    };
    services.makeWindow = [] { return std::make_unique<Dialog>(); };
    services.runAccessTokenDialog = [](MainWindow& owner,
                                       const ControllerServices::AuthorizeLink& authorize) {
        GetAccessTokenDialog dialog(OwnerWindow(&owner));
        dialog.authorize.connect(
            [&authorize](GetAccessTokenDialog& parent) { return authorize(&parent); });
        return dialog.doModal() == Gtk::RESPONSE_OK;
    };
    return services;
}

bool App::initialize() {
    if (!Windows::EnsureGtk()) {
        throw Brisvane::Error("Unable to open the display");
    }
    return _controller.run();
}

}  // namespace Velmora
