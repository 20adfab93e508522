// The tooltips of one dialog or page: each control ("tool") gets a text shown when the
// pointer rests on it.
//
// Dialogs and property pages own one each (`_toolTip`) and add their controls' texts after
// building them: `_toolTip.addTool(_startTestButton, "Click to start the test")`. GTK draws
// the tip itself, so nothing needs relaying from the owner's event handling.
#pragma once

#include <glibmm/ustring.h>

namespace Gtk {
class Widget;
}

namespace Windows {

class ToolTip {
  public:
    // GTK 3 takes the hover delay from its own settings; the value is kept for the owner to
    // read back, so windows state the delay they were designed with in one place.
    void setInitialDelay(int milliseconds) { _initialDelayMs = milliseconds; }
    int initialDelay() const { return _initialDelayMs; }

    // Shows text over the widget; an empty text removes its tip.
    void addTool(Gtk::Widget& widget, const Glib::ustring& text);
    Glib::ustring toolText(const Gtk::Widget& widget) const;

  private:
    int _initialDelayMs = 1000;
};

}  // namespace Windows
