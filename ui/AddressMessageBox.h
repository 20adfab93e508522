// A warning box about an address that could not be opened: the text, then the address in a
// read-only field (selected, so Ctrl+C copies it) and a "Copy Address" button that puts it
// on the clipboard, so the user can open it in a browser of their own.
#pragma once

#include <gtkmm/button.h>
#include <gtkmm/entry.h>
#include <gtkmm/messagedialog.h>

#include <string>

namespace Windows {

class AddressMessageBox : public Gtk::MessageDialog {
  public:
    AddressMessageBox(Gtk::Window* owner, const std::string& text, const std::string& caption,
                      const std::string& address);

    Gtk::Entry& addressField() { return _address; }
    Gtk::Button& copyButton() { return _copy; }

  private:
    Gtk::Entry _address;
    Gtk::Button _copy;
};

// Shows the box modally and returns when the user closed it.
void ShowAddressMessageBox(Gtk::Window* owner, const std::string& text, const std::string& caption,
                           const std::string& address);

}  // namespace Windows
