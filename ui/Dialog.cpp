#include "ui/Dialog.h"

#include <gdk/gdkkeysyms.h>
#include <gtkmm/button.h>
#include <gtkmm/label.h>

#include "ui/ButtonControl.h"
#include "ui/EditControl.h"
#include "ui/WindowThread.h"

namespace Windows {

namespace {

bool IsEnterKey(guint keyval) {
    return keyval == GDK_KEY_Return || keyval == GDK_KEY_KP_Enter || keyval == GDK_KEY_ISO_Enter;
}

// Controls that act on Enter themselves: buttons press, links open, edit fields offer it
// to their returnPressed handlers first.
bool WantsEnter(Gtk::Widget* focus) {
    return dynamic_cast<Gtk::Button*>(focus) != nullptr ||
           dynamic_cast<EditControl*>(focus) != nullptr ||
           dynamic_cast<Gtk::Label*>(focus) != nullptr;
}

}  // namespace

Dialog::Dialog(const Glib::ustring& title, Gtk::Window* owner) : Gtk::Dialog(title, true) {
    if (owner != nullptr) {
        set_transient_for(*owner);
    }
    _toolTip.setInitialDelay(1000);
    // Connected before GTK's own handlers (and before those Gtk::Dialog::run adds), so the
    // busy guard sees every Enter, Escape and close request first.
    signal_key_press_event().connect(sigc::mem_fun(*this, &Dialog::onKeyPress), false);
    signal_delete_event().connect(sigc::mem_fun(*this, &Dialog::onDeleteEvent), false);
    // GtkDialog answers a close request (the close box, Escape) itself with the response
    // DELETE_EVENT before any handler of ours runs; that response is turned into onCancel.
    signal_response().connect(sigc::mem_fun(*this, &Dialog::onResponse), false);
}

Dialog::~Dialog() = default;

int Dialog::doModal() {
    CheckWindowThread("Dialog::doModal");
    const int response = run();
    hide();
    return response;
}

bool Dialog::validate(bool /*showMessages*/) {
    return true;
}

void Dialog::setDefaultButton(ButtonControl* button) {
    CheckWindowThread("Dialog::setDefaultButton");
    // Enter is routed here, not through GTK's default widget, which would outlive the
    // button when a derived window's members go before this base.
    _defaultButton = button;
    if (button != nullptr) {
        button->get_style_context()->add_class("suggested-action");
    }
}

void Dialog::pressEnter() {
    CheckWindowThread("Dialog::pressEnter");
    if (_defaultButton != nullptr && _defaultButton->is_visible() &&
        _defaultButton->is_sensitive()) {
        _defaultButton->Gtk::Button::clicked();
        return;
    }
    onOK();
}

void Dialog::onOK() {
    if (!_busy) {
        endDialog(Gtk::RESPONSE_OK);
    }
}

void Dialog::onCancel() {
    if (!_busy) {
        endDialog(Gtk::RESPONSE_CANCEL);
    }
}

void Dialog::endDialog(int response) {
    CheckWindowThread("Dialog::endDialog");
    Gtk::Dialog::response(response);
}

void Dialog::releaseControls() {
    _defaultButton = nullptr;
    unset_focus();
}

bool Dialog::onKeyPress(GdkEventKey* event) {
    constexpr auto kCommandModifiers = GDK_CONTROL_MASK | GDK_MOD1_MASK | GDK_SUPER_MASK;
    if (!IsEnterKey(event->keyval) || (event->state & kCommandModifiers) != 0) {
        return false;
    }
    if (WantsEnter(get_focus())) {
        return false;
    }
    pressEnter();
    return true;
}

// GtkDialog has already turned the close request into the response DELETE_EVENT (and so
// into onCancel); what is left is to keep the window, and a modal run's own close handler,
// from acting on it.
bool Dialog::onDeleteEvent(GdkEventAny* /*event*/) {
    return true;
}

void Dialog::onResponse(int response) {
    if (response != Gtk::RESPONSE_DELETE_EVENT) {
        return;
    }
    // Stopped before the handler of a modal run can end it; onCancel decides.
    g_signal_stop_emission_by_name(gobj(), "response");
    onCancel();
}

}  // namespace Windows
