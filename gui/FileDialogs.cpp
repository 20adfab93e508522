/*
 * Shows GTK folder and file choosers that never throw. A filter string is parsed into GTK filters,
 * and each filter remembers the extension its first pattern names. StartAt places the dialog at
 * the given path, and Run shows it modally, letting a registered test handler answer once it is on
 * screen. For save dialogs with addExtension, the chosen filter's extension is appended after the
 * dialog closes. Because GTK only saw the typed name, replacement of the completed name is
 * confirmed here, looping back into the dialog on "no". The only shared state is the test handler,
 * which FileDialogTestHook sets and clears.
 */
#include "gui/FileDialogs.h"

#include <glibmm/main.h>
#include <glibmm/miscutils.h>
#include <gtkmm/filechooserdialog.h>
#include <gtkmm/filefilter.h>
#include <gtkmm/messagedialog.h>
#include <sys/stat.h>

#include <string>
#include <utility>
#include <vector>

#include "common/Trace.h"
#include "gui/Gui.h"

namespace Windows {

namespace {

// This is one handler for the whole process. An empty std::function means no test is answering.
FileDialogTestHook::Handler& TestHandler() {
    static FileDialogTestHook::Handler handler;
    return handler;
}

bool IsDirectory(const std::string& path) {
    struct stat status {};
    // stat follows symbolic links, so a link to a folder counts as a folder.
    return !path.empty() && ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

std::string ParentOf(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) {
        return {};
    }
    // "/file" gives "/", "a/b" gives "a", and a name without a slash gives "".
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

// "Name|pattern;pattern|Name|pattern||" into (name, patterns) pairs.
std::vector<std::pair<std::string, std::vector<std::string>>> ParseFilter(const char* filter) {
    std::vector<std::pair<std::string, std::vector<std::string>>> filters;
    if (filter == nullptr) {
        return filters;
    }
    std::vector<std::string> fields;
    std::string field;
    // This splits on '|'. "CSV|*.csv||" gives the fields "CSV", "*.csv" and "", because a trailing
    // empty field is dropped.
    for (const char* p = filter; *p != '\0'; ++p) {
        if (*p == '|') {
            fields.push_back(field);
            field.clear();
        } else {
            field += *p;
        }
    }
    if (!field.empty()) {
        fields.push_back(field);
    }
    // Fields are read as name/patterns pairs, and the first empty name ends the list, which is how
    // "||" terminates it.
    for (std::size_t i = 0; i + 1 < fields.size() && !fields[i].empty(); i += 2) {
        std::vector<std::string> patterns;
        std::string pattern;
        // The added ';' flushes the last pattern. Empty patterns from ";;" are skipped.
        for (const char c : fields[i + 1] + ";") {
            if (c == ';') {
                if (!pattern.empty()) {
                    patterns.push_back(pattern);
                }
                pattern.clear();
            } else {
                pattern += c;
            }
        }
        filters.emplace_back(fields[i], patterns);
    }
    return filters;
}

// Runs the dialog modally; the test hook, when set, answers it once it is on screen.
int Run(Gtk::FileChooserDialog& dialog, Gtk::Window* owner) {
    if (owner != nullptr) {
        dialog.set_transient_for(*owner);
    }
    dialog.set_modal(true);
    if (const auto& handler = TestHandler()) {
        // The handler is copied into both lambdas, so they outlive the hook. Deferring to an idle
        // callback lets mapping finish, and the handler then runs inside dialog.run()'s loop.
        dialog.signal_map().connect([&dialog, handler] {
            Glib::signal_idle().connect_once([&dialog, handler] { handler(dialog); });
        });
    }
    return dialog.run();
}

// ".csv" of "*.csv"; empty for "*.*", "*" and anything else that names no one extension.
std::string ExtensionOf(const std::string& pattern) {
    // "*.csv" gives ".csv" and "*.tar.gz" gives ".tar.gz". "*" is too short, and "*.*" has a
    // wildcard after "*.", so both give "".
    if (pattern.size() < 3 || pattern.compare(0, 2, "*.") != 0 ||
        pattern.find_first_of("*?[", 2) != std::string::npos) {
        return {};
    }
    return pattern.substr(1);
}

// Each filter with the extension its first pattern names ("" for none).
using FilterExtensions = std::vector<std::pair<Glib::RefPtr<Gtk::FileFilter>, std::string>>;

// The chosen filter's extension wins when it has one. Otherwise the first filter's extension is
// used, which may itself be "".
std::string ChosenExtension(Gtk::FileChooserDialog& dialog, const FilterExtensions& extensions) {
    const Glib::RefPtr<Gtk::FileFilter> chosen = dialog.get_filter();
    for (const auto& [filter, extension] : extensions) {
        if (filter == chosen && !extension.empty()) {
            return extension;
        }
    }
    return extensions.empty() ? std::string() : extensions.front().second;
}

// The path with the extension added when its name has none (a leading dot does not count).
std::string WithExtension(const std::string& path, const std::string& extension) {
    const std::string name = Glib::path_get_basename(path);
    const std::string::size_type dot = name.rfind('.');
    // "report" with ".csv" gives "report.csv", while "report.txt" is kept. ".bashrc" has its only
    // dot at 0, so it becomes ".bashrc.csv".
    if (extension.empty() || (dot != std::string::npos && dot > 0)) {
        return path;
    }
    return path + extension;
}

bool ConfirmReplace(Gtk::Window& owner, const std::string& path) {
    Gtk::MessageDialog question(owner,
                                "A file named \"" + Glib::path_get_basename(path) +
                                    "\" already exists. Do you want to replace it?",
                                false, Gtk::MESSAGE_QUESTION, Gtk::BUTTONS_YES_NO, true);
    // Only Yes confirms; No or closing the box counts as keep.
    return question.run() == Gtk::RESPONSE_YES;
}

FilterExtensions AddFilters(Gtk::FileChooserDialog& dialog, const char* filter) {
    FilterExtensions extensions;
    for (const auto& [name, patterns] : ParseFilter(filter)) {
        const auto fileFilter = Gtk::FileFilter::create();
        fileFilter->set_name(name);
        for (const std::string& pattern : patterns) {
            fileFilter->add_pattern(pattern);
        }
        dialog.add_filter(fileFilter);
        // The extension comes from the first pattern alone; later patterns only filter.
        extensions.emplace_back(fileFilter, patterns.empty() ? "" : ExtensionOf(patterns[0]));
    }
    return extensions;
}

// Opens the dialog at the path's folder, with its name filled in or selected.
void StartAt(Gtk::FileChooserDialog& dialog, const std::string& path, bool openDialog) {
    if (path.empty()) {
        return;
    }
    // A trailing '/' marks a folder even when it does not exist yet.
    const bool folderOnly = IsDirectory(path) || path.back() == '/';
    // "/tmp/out.csv" gives "/tmp". The folder is used only if it exists.
    const std::string folder = IsDirectory(path) ? path : ParentOf(path);
    if (IsDirectory(folder)) {
        dialog.set_current_folder(folder);
    }
    // Save dialogs prefill the last component as the name. Open dialogs select the file, but only
    // inside an existing folder.
    if (!folderOnly && !openDialog) {
        dialog.set_current_name(path.substr(path.rfind('/') + 1));
    } else if (!folderOnly && IsDirectory(folder)) {
        dialog.set_filename(path);
    }
}

}  // namespace

FileDialogTestHook::FileDialogTestHook(Handler handler) {
    TestHandler() = std::move(handler);
}

FileDialogTestHook::~FileDialogTestHook() {
    TestHandler() = nullptr;
}

bool BrowseForDirectory(std::string& path, Gtk::Window* owner, std::string* displayName) {
    try {
        if (!EnsureGtk()) {
            TRACE("BrowseForDirectory: No display.\n");
            return false;
        }
        Gtk::FileChooserDialog dialog("Please select a directory",
                                      Gtk::FILE_CHOOSER_ACTION_SELECT_FOLDER);
        dialog.add_button("_Cancel", Gtk::RESPONSE_CANCEL);
        dialog.add_button("_Select", Gtk::RESPONSE_ACCEPT);
        dialog.set_default_response(Gtk::RESPONSE_ACCEPT);
        dialog.set_local_only(true);  // file-system folders only
        // A path that is not an existing folder leaves the dialog at GTK's default place.
        if (IsDirectory(path)) {
            dialog.set_current_folder(path);
        }
        if (Run(dialog, owner) != Gtk::RESPONSE_ACCEPT) {
            return false;
        }
        const std::string chosen = dialog.get_filename();
        if (chosen.empty()) {
            ASSERT_FAILED("SHGetPathFromIDList() failed!");
            return false;
        }
        path = chosen;
        if (displayName != nullptr) {
            *displayName = chosen;
        }
        return true;
    } catch (...) {
        ASSERT_FAILED("Unable to show the folder browser!");
        return false;
    }
}

bool BrowseForFile(std::string& path, const char* filter, Gtk::Window* owner,
                   bool /*allowReadOnly*/, bool openDialog, bool overwritePrompt,
                   bool /*shareAware*/, bool addExtension) {
    try {
        if (!EnsureGtk()) {
            TRACE("BrowseForFile: No display.\n");
            return false;
        }
        Gtk::FileChooserDialog dialog(
            openDialog ? "Open" : "Save As",
            openDialog ? Gtk::FILE_CHOOSER_ACTION_OPEN : Gtk::FILE_CHOOSER_ACTION_SAVE);
        dialog.add_button("_Cancel", Gtk::RESPONSE_CANCEL);
        dialog.add_button(openDialog ? "_Open" : "_Save", Gtk::RESPONSE_ACCEPT);
        dialog.set_default_response(Gtk::RESPONSE_ACCEPT);
        dialog.set_local_only(true);
        // GTK's own confirmation only covers the name as typed; completed names are checked below.
        dialog.set_do_overwrite_confirmation(overwritePrompt);
        const FilterExtensions extensions = AddFilters(dialog, filter);
        // A name completed below is checked for an existing file there, after the dialog.
        const bool completeName = addExtension && !openDialog;
        StartAt(dialog, path, openDialog);
        // The loop repeats only when the user declines replacing a completed name.
        for (;;) {
            if (Run(dialog, owner) != Gtk::RESPONSE_ACCEPT) {
                return false;
            }
            std::string chosen = dialog.get_filename();
            if (chosen.empty()) {
                return false;
            }
            if (completeName) {
                const std::string typed = chosen;
                chosen = WithExtension(chosen, ChosenExtension(dialog, extensions));
                // A prompt is needed only when adding the extension changed the name. For example,
                // typing "report" with "report.csv" present asks here, because GTK checked
                // "report".
                if (chosen != typed && overwritePrompt &&
                    g_file_test(chosen.c_str(), G_FILE_TEST_EXISTS) &&
                    !ConfirmReplace(dialog, chosen)) {
                    // The completed name goes back into the dialog, so the user edits it on the
                    // next run.
                    dialog.set_current_name(Glib::path_get_basename(chosen));
                    continue;
                }
            }
            path = chosen;
            return true;
        }
    } catch (...) {
        ASSERT_FAILED("Unable to show the file dialog!");
        return false;
    }
}

}  // namespace Windows
