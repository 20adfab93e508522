/*
 * Shows a non-modal popover pointing into a widget, with an optional icon, a bold title, wrapped
 * text and a close button. It closes on its timeout, a click anywhere in the toplevel, the widget
 * unmapping, the popover's own close, or the pointer moving away. The pointer is polled by a
 * timer. Every path ends in close, which acts once and leaves destruction to an idle callback.
 */
#include "ui/BalloonMessage.h"

#include <glibmm/main.h>
#include <glibmm/markup.h>
#include <gtkmm/window.h>

#include <cmath>

#include "ui/WindowThread.h"

namespace Windows {

namespace {

// How far the pointer may wander before the balloon takes the hint, and how long it then
// stays so that a twitch of the mouse does not make it flicker away.
constexpr double kMoveAwayPixels = 24.0;
// The delay between the pointer passing kMoveAwayPixels and the actual close.
constexpr unsigned kCloseDelayMs = 250;
// The poll interval for checkPointer; the timer repeats while checkPointer returns true.
constexpr unsigned kPointerCheckMs = 100;

// None maps to an empty name, but that image is never packed anyway.
const char* IconName(BalloonMessage::Icon icon) {
    switch (icon) {
        case BalloonMessage::Icon::Information:
            return "dialog-information";
        case BalloonMessage::Icon::Warning:
            return "dialog-warning";
        case BalloonMessage::Icon::Error:
            return "dialog-error";
        case BalloonMessage::Icon::None:
            break;
    }
    return "";
}

// A 1x1 rectangle in the target's own coordinates, a quarter across and halfway down. For example,
// a 200x40 widget gives (50, 20).
Gdk::Rectangle AnchorRectangle(const Gtk::Widget& target) {
    return Gdk::Rectangle(target.get_allocated_width() / 4, target.get_allocated_height() / 2, 1,
                          1);
}

}  // namespace

BalloonMessage* BalloonMessage::Launch(const Glib::ustring& title, const Glib::ustring& text,
                                       Gtk::Widget* target, Icon icon, int timeoutMs) {
    CheckWindowThread("BalloonMessage::Launch");
    // A null target, or one outside a real toplevel window, gets no balloon and nullptr is
    // returned.
    if (target == nullptr || target->get_toplevel() == nullptr ||
        !target->get_toplevel()->get_is_toplevel()) {
        return nullptr;
    }
    // Owned by GTK from here: destroying the popover deletes this object too.
    auto* const balloon = Gtk::manage(new BalloonMessage(title, text, *target, icon));
    // Zero or a negative timeout means no automatic close.
    if (timeoutMs > 0) {
        Glib::signal_timeout().connect_once(sigc::mem_fun(*balloon, &BalloonMessage::close),
                                            static_cast<unsigned>(timeoutMs));
    }
    balloon->popup();
    return balloon;
}

// Converts the anchor to screen coordinates through the toplevel. For example, anchor (50, 20),
// the widget at (10, 30) in its window and the window at (100, 200) on the root give (160, 250).
// (0, 0) means unrealized or untranslatable.
Gdk::Point BalloonMessage::AnchorPoint(const Gtk::Widget* target) {
    CheckWindowThread("BalloonMessage::AnchorPoint");
    if (target == nullptr || !target->get_realized()) {
        return Gdk::Point(0, 0);
    }
    auto* const widget = const_cast<Gtk::Widget*>(target);  // NOLINT: GTK's getters are not const
    Gtk::Widget* const toplevel = widget->get_toplevel();
    const Gdk::Rectangle anchor = AnchorRectangle(*target);
    int windowX = 0;
    int windowY = 0;
    if (toplevel == nullptr || !toplevel->get_window() ||
        !widget->translate_coordinates(*toplevel, anchor.get_x(), anchor.get_y(), windowX,
                                       windowY)) {
        return Gdk::Point(0, 0);
    }
    int rootX = 0;
    int rootY = 0;
    toplevel->get_window()->get_root_coords(windowX, windowY, rootX, rootY);
    return Gdk::Point(rootX, rootY);
}

BalloonMessage::BalloonMessage(const Glib::ustring& title, const Glib::ustring& text,
                               Gtk::Widget& target, Icon icon)
    : Gtk::Popover(target), _title(title) {
    // Non-modal, so the window underneath keeps receiving input.
    set_modal(false);
    set_position(Gtk::POS_BOTTOM);
    set_pointing_to(AnchorRectangle(target));

    _icon.set_from_icon_name(IconName(icon), Gtk::ICON_SIZE_DIALOG);
    _icon.set_valign(Gtk::ALIGN_START);
    _titleLabel.set_markup("<b>" + Glib::Markup::escape_text(title) + "</b>");
    _titleLabel.set_xalign(0);
    _textLabel.set_text(text);
    _textLabel.set_xalign(0);
    _textLabel.set_line_wrap(true);
    _textLabel.set_max_width_chars(48);
    _closeButton.set_image_from_icon_name("window-close-symbolic", Gtk::ICON_SIZE_MENU);
    _closeButton.set_relief(Gtk::RELIEF_NONE);
    _closeButton.set_valign(Gtk::ALIGN_START);
    _closeButton.set_tooltip_text("Close");
    _closeButton.signal_clicked().connect(sigc::mem_fun(*this, &BalloonMessage::close));

    _texts.pack_start(_titleLabel, false, false);
    _texts.pack_start(_textLabel, false, false);
    // With Icon::None the image is never packed, so the row holds only the texts and the button.
    if (icon != Icon::None) {
        _layout.pack_start(_icon, false, false);
    }
    _layout.pack_start(_texts, true, true);
    _layout.pack_start(_closeButton, false, false);
    _layout.set_border_width(8);
    add(_layout);
    _layout.show_all();

    // The popover's own close (for example Escape) also goes through close; the _closing guard
    // makes the repeats harmless.
    signal_closed().connect(sigc::mem_fun(*this, &BalloonMessage::close));
    // A control that goes away takes its balloon with it.
    target.signal_unmap().connect(sigc::mem_fun(*this, &BalloonMessage::close));
    watchWindow(target);
}

BalloonMessage::~BalloonMessage() {
    if (_press != nullptr) {
        g_object_unref(_press);
    }
}

// Clicks anywhere in the window, seen before its controls see them, and the pointer.
void BalloonMessage::watchWindow(Gtk::Widget& target) {
    Gtk::Widget* const toplevel = target.get_toplevel();
    toplevel->add_events(Gdk::BUTTON_PRESS_MASK);
    // The raw gesture is owned through _press and released in the destructor. Capture phase lets
    // presses on any control reach it first. Button 0 accepts every mouse button.
    _press = gtk_gesture_multi_press_new(toplevel->gobj());
    gtk_event_controller_set_propagation_phase(GTK_EVENT_CONTROLLER(_press), GTK_PHASE_CAPTURE);
    gtk_gesture_single_set_button(GTK_GESTURE_SINGLE(_press), 0);
    g_signal_connect(_press, "pressed", G_CALLBACK(&BalloonMessage::OnPressed), this);

    // The pointer is asked where it is rather than followed through motion events, which
    // a control under it may keep to itself; the balloon lives for seconds only.
    _toplevel = toplevel;
    // If the pointer cannot be read now, the first successful poll records the start point in
    // onPointerMoved instead.
    if (queryPointer(_startX, _startY)) {
        _hasStartPoint = true;
    }
    Glib::signal_timeout().connect(sigc::mem_fun(*this, &BalloonMessage::checkPointer),
                                   kPointerCheckMs);
}

// Reads the default seat's pointer relative to the toplevel's GDK window. Returns false when the
// window is unrealized or there is no pointer, leaving x and y untouched.
bool BalloonMessage::queryPointer(double& x, double& y) const {
    const Glib::RefPtr<Gdk::Window> window = _toplevel->get_window();
    GdkSeat* const seat = gdk_display_get_default_seat(gdk_display_get_default());
    GdkDevice* const pointer = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
    if (!window || pointer == nullptr) {
        return false;
    }
    gdk_window_get_device_position_double(window->gobj(), pointer, &x, &y, nullptr);
    return true;
}

bool BalloonMessage::checkPointer() {
    double x = 0;
    double y = 0;
    // Returning false removes the timer, so polling stops for good after a close or a failed
    // query.
    if (_closing || !queryPointer(x, y)) {
        return false;
    }
    onPointerMoved(x, y);
    // closeSoon only schedules; _closing is set when close actually runs, so polling goes on until
    // then.
    return !_closing;
}

void BalloonMessage::OnPressed(GtkGestureMultiPress* /*gesture*/, int /*count*/, double /*x*/,
                               double /*y*/, gpointer self) {
    // self is the balloon given to g_signal_connect in watchWindow.
    static_cast<BalloonMessage*>(self)->close();
}

void BalloonMessage::onPointerMoved(double x, double y) {
    if (!_hasStartPoint) {
        _hasStartPoint = true;
        _startX = x;
        _startY = y;
        return;
    }
    // Straight-line distance from the start point. For example, a move from (100, 100) to (120,
    // 115) is 25 px, more than 24, so a close is scheduled.
    if (std::hypot(x - _startX, y - _startY) > kMoveAwayPixels) {
        closeSoon();
    }
}

void BalloonMessage::closeSoon() {
    // _closeScheduled queues at most one delayed close, however many polls find the pointer far
    // away.
    if (_closing || _closeScheduled) {
        return;
    }
    _closeScheduled = true;
    Glib::signal_timeout().connect_once(sigc::mem_fun(*this, &BalloonMessage::close),
                                        kCloseDelayMs);
}

void BalloonMessage::close() {
    CheckWindowThread("BalloonMessage::close");
    // Later calls from the other close paths stop here.
    if (_closing) {
        return;
    }
    _closing = true;
    popdown();
    // Emitted after popdown, while the object is still alive.
    closed.emit();
    // Destroyed from the main loop, not from inside the handler that closed it.
    Glib::signal_idle().connect_once(sigc::mem_fun(*this, &BalloonMessage::destroySelf));
}

void BalloonMessage::destroySelf() {
    // Destroying the managed popover also deletes this object, so nothing may touch it afterwards.
    gtk_widget_destroy(GTK_WIDGET(gobj()));
}

}  // namespace Windows
