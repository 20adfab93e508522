/*
 * Shows a modal OK-only GTK message box, mapping the icon to a GTK message type. Without a
 * display, the caption and text go to standard error instead.
 */
#include "gui/MessageBox.h"

#include <gtkmm/messagedialog.h>

#include <cstdio>

#include "gui/Gui.h"

namespace Windows {

namespace {

Gtk::MessageType ToMessageType(MessageBoxIcon icon) {
    switch (icon) {
        case MessageBoxIcon::Information:
            return Gtk::MESSAGE_INFO;
        case MessageBoxIcon::Warning:
            return Gtk::MESSAGE_WARNING;
        case MessageBoxIcon::Question:
            return Gtk::MESSAGE_QUESTION;
        case MessageBoxIcon::Error:
            // Error, and any value outside the enum, fall through to MESSAGE_ERROR below the
            // switch.
            break;
    }
    return Gtk::MESSAGE_ERROR;
}

}  // namespace

void ShowMessageBox(Gtk::Window* owner, const std::string& text, const std::string& caption,
                    MessageBoxIcon icon) {
    if (!EnsureGtk()) {
        // Flushed at once so the text appears even if the process ends soon after.
        std::fprintf(stderr, "%s\n\n%s\n", caption.c_str(), text.c_str());
        std::fflush(stderr);
        return;
    }
    Gtk::MessageDialog dialog(text, false, ToMessageType(icon), Gtk::BUTTONS_OK, true);
    if (owner != nullptr) {
        dialog.set_transient_for(*owner);
    }
    dialog.set_title(caption);
    dialog.run();
}

}  // namespace Windows
