// A push button whose click arrives as the libsigc++ signal `clicked`.
//
// The main window and the access-token dialog connect each button to one member function
// right after building it:
//
//     _startTestButton.clicked.connect(sigc::hide(sigc::mem_fun(*this, &Dialog::onStartButton)));
//
// A click is emitted once, to these handlers only; the button has no response id, so it
// never also ends its dialog behind the handler's back. The member `clicked` hides
// Gtk::Button::clicked(); call that explicitly to press the button from code.
#pragma once

#include <gtkmm/button.h>
#include <sigc++/signal.h>

namespace Windows {

class ButtonControl : public Gtk::Button {
  public:
    ButtonControl() = default;
    explicit ButtonControl(const Glib::ustring& label, bool mnemonic = false);

    // Emitted once for every click, with the button itself.
    sigc::signal<void(ButtonControl&)> clicked;

  protected:
    void on_clicked() override;
};

}  // namespace Windows
