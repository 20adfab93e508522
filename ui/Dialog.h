// The base of every dialog window: a modal Gtk::Dialog with a busy guard and tooltips.
//
// Enter, Escape and the close box all end in two handlers, onOK and onCancel, which do
// nothing while `_busy` is set; otherwise the dialog ends with Gtk::RESPONSE_OK or
// Gtk::RESPONSE_CANCEL. The main window sets `_busy` for the length of a test run so that
// it cannot be closed under the run's feet. Enter reaches the dialog when the focused
// control does not want it: buttons and links take their own Enter, and an EditControl
// first offers it to its `returnPressed` handlers. When a default button is set, Enter
// clicks it (the access-token dialog routes Enter to its OK button this way); otherwise it
// calls onOK.
//
// Derived windows build their controls in their constructor, add tools to `_toolTip`, and
// are shown with doModal():
//
//     GetAccessTokenDialog dialog(&mainWindow);
//     if (dialog.doModal() == Gtk::RESPONSE_OK) { ... }
#pragma once

#include <gtkmm/dialog.h>

#include "ui/ToolTip.h"

namespace Windows {

class ButtonControl;

class Dialog : public Gtk::Dialog {
  public:
    explicit Dialog(const Glib::ustring& title, Gtk::Window* owner = nullptr);
    ~Dialog() override;

    // Shows the dialog, runs it modally and hides it again; returns the response it ended
    // with (Gtk::RESPONSE_OK, Gtk::RESPONSE_CANCEL or what endDialog was given).
    int doModal();

    // Copies data into the controls; nothing here.
    virtual void updateControls() {}
    // Checks the controls' contents; true here.
    virtual bool validate(bool showMessages);

    bool isBusy() const { return _busy; }
    void setBusy(bool busy) { _busy = busy; }

    // The button that Enter clicks when no control takes the key; none by default.
    void setDefaultButton(ButtonControl* button);
    // What Enter does when it reaches the dialog: clicks the default button when it is
    // set, visible and enabled, otherwise onOK.
    void pressEnter();

    ToolTip& toolTip() { return _toolTip; }

  protected:
    // Enter: ends the dialog with OK unless busy.
    virtual void onOK();
    // Escape, the close box and Cancel buttons: ends the dialog with Cancel unless busy.
    virtual void onCancel();
    // Ends the dialog (or, when it is not running modally, emits the response) with id.
    void endDialog(int response);
    // Lets go of the focused control and the default button. A derived window whose controls are
    // its own members calls it first thing in its destructor: the members go before this
    // base, and GTK would otherwise still point at them while it takes the window down.
    void releaseControls();

    bool _busy = false;
    ToolTip _toolTip;

  private:
    bool onKeyPress(GdkEventKey* event);
    bool onDeleteEvent(GdkEventAny* event);
    void onResponse(int response);

    ButtonControl* _defaultButton = nullptr;
};

}  // namespace Windows
