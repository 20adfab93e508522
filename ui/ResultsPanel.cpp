#include "ui/ResultsPanel.h"

#include <gtkmm/window.h>

#include "common/ApplicationName.h"
#include "common/Error.h"
#include "common/Files.h"
#include "platform/MessageBox.h"
#include "windows/FileDialogs.h"

namespace Velmora {

ResultsPanel::ResultsPanel(const Glib::ustring& caption) : Windows::PropertyPage(caption) {}

std::string ResultsPanel::chooseSaveFile(const char* filter) {
    auto* const owner = dynamic_cast<Gtk::Window*>(get_toplevel());
    std::string path;
    if (!Windows::BrowseForFile(path, filter, owner, false, false, true, false)) {
        return {};
    }
    return path;
}

bool ResultsPanel::writeFile(const std::string& path, const std::string& text,
                             const char* failureText) {
    try {
        WriteToFile(path.c_str(), text.data(), text.size(), false, false);
        return true;
    } catch (const Brisvane::Error& e) {
        auto* const owner = dynamic_cast<Gtk::Window*>(get_toplevel());
        Windows::ShowMessageBox(
            owner, std::string(failureText) + " \"" + path + "\": " + e.message() + ".",
            GetApplicationName(), Windows::MessageBoxIcon::Warning);
        return false;
    }
}

}  // namespace Velmora
