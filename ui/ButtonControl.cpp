/*
 * Forwards each GTK click to the base handler first, then emits the member signal clicked with the
 * button itself.
 */
#include "ui/ButtonControl.h"

#include "ui/WindowThread.h"

namespace Windows {

ButtonControl::ButtonControl(const Glib::ustring& label, bool mnemonic)
    : Gtk::Button(label, mnemonic) {}

void ButtonControl::on_clicked() {
    CheckWindowThread("ButtonControl::on_clicked");
    Gtk::Button::on_clicked();
    clicked.emit(*this);
}

}  // namespace Windows
