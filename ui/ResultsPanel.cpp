/*
 * Builds a time-stamped save path, runs the save dialog with it, and writes the chosen file,
 * showing a warning box over the page's window when the write fails. chooseSaveFile takes the
 * extension from the filter, SuggestedPath turns it into a full path, and the caller then passes
 * the result to writeFile.
 */
#include "ui/ResultsPanel.h"

#include <glib.h>
#include <gtkmm/window.h>

#include <ctime>

#include "common/ApplicationName.h"
#include "common/Error.h"
#include "common/Files.h"
#include "gui/FileDialogs.h"
#include "gui/MessageBox.h"

namespace Velmora {

ResultsPanel::ResultsPanel(const Glib::ustring& caption) : Windows::PropertyPage(caption) {}

std::string ResultsPanel::SuggestedPath(const std::string& baseName, const std::string& extension,
                                        std::time_t now) {
    const char* documents = g_get_user_special_dir(G_USER_DIRECTORY_DOCUMENTS);
    // The documents folder counts only when GLib names one and it exists as a directory.
    const std::string folder = documents != nullptr && g_file_test(documents, G_FILE_TEST_IS_DIR)
                                   ? documents
                                   : g_get_home_dir();
    std::tm local{};
    localtime_r(&now, &local);
    char stamp[32];
    // Example: baseName "Velmora results", extension ".csv" and a local time of 14:05 give
    // "<folder>/Velmora results YYYY-MM-DD 14-05.csv", with the hour and minutes joined by a
    // hyphen.
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H-%M", &local);
    return folder + "/" + baseName + " " + stamp + extension;
}

std::string ResultsPanel::chooseSaveFile(const char* filter, const std::string& baseName) {
    // Null when the page's top-level widget is not a window, for instance before the page is
    // packed into one.
    auto* const owner = dynamic_cast<Gtk::Window*>(get_toplevel());
    // The first filter's extension: "CSV Files (*.csv)|*.csv|..." gives ".csv".
    const std::string filters = filter;
    const std::string::size_type start = filters.find("|*.");
    const std::string::size_type end = filters.find_first_of("|;", start + 1);
    // For "CSV Files (*.csv)|*.csv|Text…", start points at "|*.csv" and the next '|' after it ends
    // the pattern, so the substring from start + 2 is ".csv"; a filter without "|*." gives no
    // extension.
    const std::string extension =
        start == std::string::npos ? std::string() : filters.substr(start + 2, end - start - 2);
    std::string path = SuggestedPath(baseName, extension, std::time(nullptr));
    if (!Windows::BrowseForFile(path, filter, owner, false, false, true, false, true)) {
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
