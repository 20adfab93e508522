// The folder browser and the file dialog, over Gtk::FileChooserDialog.
//
// Both run modally on the window thread and never throw: a failure counts as a cancel.
// Tests answer them through FileDialogTestHook instead of sending input and sleeping.
#pragma once

#include <functional>
#include <string>

namespace Gtk {
class FileChooserDialog;
class Window;
}  // namespace Gtk

namespace Windows {

// "Please select a directory": opens at path when it is an existing folder, at the
// dialog's default place otherwise. True when the user chose a folder; path (and
// displayName when given) then hold its full path.
bool BrowseForDirectory(std::string& path, Gtk::Window* owner, std::string* displayName = nullptr);

// An open or save dialog. filter is "Name|pattern;pattern|Name|pattern||" (null: no
// filters). A non-empty path starts the dialog in its folder, with its last component as
// the name unless the path is a folder or ends in "/". With addExtension a save dialog adds
// the extension of the chosen filter (of the first one when the chosen one has none, such as
// "*.*") to a name typed without one, and asks before replacing a file of that name;
// otherwise the name is kept exactly as chosen. True when the user confirmed; path then
// holds the full path. allowReadOnly and shareAware have no meaning here and are accepted as
// they come.
bool BrowseForFile(std::string& path, const char* filter, Gtk::Window* owner, bool allowReadOnly,
                   bool openDialog, bool overwritePrompt, bool shareAware,
                   bool addExtension = false);

// While an object of this class lives, every dialog above calls the handler once it is
// shown, from the dialog's own modal loop; the handler answers it with
// dialog.response(...), as a user's click would.
class FileDialogTestHook {
  public:
    using Handler = std::function<void(Gtk::FileChooserDialog& dialog)>;
    explicit FileDialogTestHook(Handler handler);
    ~FileDialogTestHook();
    FileDialogTestHook(const FileDialogTestHook&) = delete;
    FileDialogTestHook& operator=(const FileDialogTestHook&) = delete;
};

}  // namespace Windows
