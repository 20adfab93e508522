/*
 * Sets and reads a widget's GTK tooltip text after checking the caller is on the window thread; an
 * empty text switches the tip off.
 */
#include "ui/ToolTip.h"

#include <gtkmm/widget.h>

#include "ui/WindowThread.h"

namespace Windows {

void ToolTip::addTool(Gtk::Widget& widget, const Glib::ustring& text) {
    CheckWindowThread("ToolTip::addTool");
    if (text.empty()) {
        widget.set_has_tooltip(false);
        return;
    }
    widget.set_tooltip_text(text);
}

Glib::ustring ToolTip::toolText(const Gtk::Widget& widget) const {
    CheckWindowThread("ToolTip::toolText");
    return widget.get_tooltip_text();
}

}  // namespace Windows
