/*
 * Builds a modal OK warning whose message area gains a read-only entry holding the address and a
 * copy button. When the dialog is mapped, and again after each copy, the whole address is focused
 * and selected.
 */
#include "ui/AddressMessageBox.h"

#include <gtkmm/box.h>
#include <gtkmm/clipboard.h>

namespace Windows {

AddressMessageBox::AddressMessageBox(Gtk::Window* owner, const std::string& text,
                                     const std::string& caption, const std::string& address)
    : Gtk::MessageDialog(text, false, Gtk::MESSAGE_WARNING, Gtk::BUTTONS_OK, true),
      _copy("_Copy Address", true) {
    if (owner != nullptr) {
        set_transient_for(*owner);
    }
    set_title(caption);
    set_secondary_text("You can copy the address and open it in your browser yourself:");
    _address.set_name("IDE_ADDRESS");
    _address.set_text(address);
    _address.set_editable(false);
    _address.set_width_chars(48);
    // After copying, focus and the full selection return to the field, since select_region(0, -1)
    // runs to the end of the text.
    _copy.signal_clicked().connect([this] {
        Gtk::Clipboard::get()->set_text(_address.get_text());
        _address.grab_focus();
        _address.select_region(0, -1);
    });
    Gtk::Box* const area = get_message_area();
    area->pack_start(_address, Gtk::PACK_SHRINK);
    _copy.set_halign(Gtk::ALIGN_START);
    area->pack_start(_copy, Gtk::PACK_SHRINK);
    _address.show();
    _copy.show();
    // When mapped, the field takes focus with all its text selected, so Ctrl+C works at once.
    signal_map().connect([this] {
        _address.grab_focus();
        _address.select_region(0, -1);
    });
}

void ShowAddressMessageBox(Gtk::Window* owner, const std::string& text, const std::string& caption,
                           const std::string& address) {
    AddressMessageBox box(owner, text, caption, address);
    // run blocks in a nested loop until the user answers; the box is destroyed on return.
    box.run();
}

}  // namespace Windows
