/*
 * Drives real widgets on the test session's X server. PumpUntil runs the default GLib main context
 * one blocking iteration at a time until a condition holds or a deadline passes, and the other
 * helpers rely on it to wait. The input helpers turn widget coordinates into root-window
 * coordinates through the widget's toplevel and inject events with XTest. They then flush and
 * round-trip to the server, so the events are queued before the caller starts pumping. ShowAndWait
 * and PressKey set X input focus themselves, and SaveScreenshot reads the toplevel's GdkWindow
 * back into a pixbuf and writes it as PNG.
 */
#include "tests/ui/GuiTestSupport.h"

#include <glibmm/main.h>
#include <gtkmm/widget.h>
#include <gtkmm/window.h>
// Xlib's macros clash with names in the gtkmm headers, so it comes after them.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>

#include <utility>
#include <vector>

#include <chrono>

namespace ui_test {

namespace {

// Returns null when get_toplevel yields a widget that is not a Gtk::Window, as it does for a
// widget that has no window above it.
Gtk::Window* ToplevelOf(Gtk::Widget& widget) {
    return dynamic_cast<Gtk::Window*>(widget.get_toplevel());
}

// Round-trips to the X server, so focus changes and fake input sent earlier have been processed by
// the server when this returns.
void SyncWithServer() {
    gdk_display_sync(gdk_display_get_default());
}

// Where x, y of the widget are on the screen.
void RootPoint(Gtk::Widget& widget, int x, int y, int& rootX, int& rootY) {
    // Two steps: widget to toplevel coordinates, then toplevel GdkWindow to root. For example,
    // point 10, 5 in a button placed at 40, 100 inside a window at 200, 300 on the screen gives
    // 250, 405.
    Gtk::Window* const toplevel = ToplevelOf(widget);
    int windowX = 0;
    int windowY = 0;
    widget.translate_coordinates(*toplevel, x, y, windowX, windowY);
    toplevel->get_window()->get_root_coords(windowX, windowY, rootX, rootY);
}

Display* XDisplay() {
    return GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
}

}  // namespace

// The condition is checked before each iteration, so one that is already true returns true without
// dispatching anything.
bool PumpUntil(const std::function<bool()>& condition, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        // Wakes the blocking iteration at the latest after 20 ms, so the deadline holds.
        sigc::connection wake = Glib::signal_timeout().connect([] { return false; }, 20);
        g_main_context_iteration(nullptr, TRUE);
        // Disconnected after each pass so that timeouts do not pile up: when another event wakes
        // the loop first, the 20 ms source is still pending.
        wake.disconnect();
    }
    return true;
}

bool ShowAndWait(Gtk::Window& window) {
    window.show();
    const bool shown = PumpUntil([&] {
        const Glib::RefPtr<Gdk::Window> gdkWindow = window.get_window();
        return gdkWindow && gdkWindow->is_viewable() && window.get_mapped();
    });
    // Without a window manager nobody gives the window the keyboard.
    XSetInputFocus(XDisplay(), GDK_WINDOW_XID(window.get_window()->gobj()), RevertToParent,
                   CurrentTime);
    SyncWithServer();
    // Let the first layout and drawing settle before input arrives.
    PumpUntil([] { return g_main_context_pending(nullptr) == FALSE; }, 2000);
    // Reports only whether the window became viewable; the result of the settling wait's own
    // timeout is ignored.
    return shown;
}

void MovePointer(Gtk::Widget& widget, int x, int y) {
    int rootX = 0;
    int rootY = 0;
    RootPoint(widget, x, y, rootX, rootY);
    // A screen number of -1 means the current screen, and CurrentTime lets the server stamp the
    // event.
    XTestFakeMotionEvent(XDisplay(), -1, rootX, rootY, CurrentTime);
    XFlush(XDisplay());
    SyncWithServer();
}

void ClickAt(Gtk::Widget& widget, int x, int y) {
    MovePointer(widget, x, y);
    // Button 1 is pressed and released with no delay between the two; both are queued before the
    // flush.
    XTestFakeButtonEvent(XDisplay(), 1, True, CurrentTime);
    XTestFakeButtonEvent(XDisplay(), 1, False, CurrentTime);
    XFlush(XDisplay());
    SyncWithServer();
}

void Click(Gtk::Widget& widget) {
    // The centre comes from the allocation: a 120 x 30 button is clicked at 60, 15.
    ClickAt(widget, widget.get_allocated_width() / 2, widget.get_allocated_height() / 2);
}

void PressKey(Gtk::Window& window, guint keyval, GdkModifierType modifiers) {
    Display* const display = XDisplay();
    // Without a window manager nobody gives the window the keyboard: take it.
    XSetInputFocus(display, GDK_WINDOW_XID(window.get_window()->gobj()), RevertToParent,
                   CurrentTime);
    // Modifiers are pressed in the order Shift, Control, Alt and released in reverse, so they
    // bracket the key's own press and release.
    std::vector<KeyCode> held;
    const std::pair<GdkModifierType, KeySym> modifierKeys[] = {
        {GDK_SHIFT_MASK, XK_Shift_L}, {GDK_CONTROL_MASK, XK_Control_L}, {GDK_MOD1_MASK, XK_Alt_L}};
    for (const auto& [mask, keysym] : modifierKeys) {
        if ((modifiers & mask) != 0) {
            held.push_back(XKeysymToKeycode(display, keysym));
        }
    }
    for (const KeyCode code : held) {
        XTestFakeKeyEvent(display, code, True, CurrentTime);
    }
    // keyval is used directly as an X KeySym; GDK keyvals such as GDK_KEY_Return and
    // GDK_KEY_Escape share the X keysym values.
    const KeyCode code = XKeysymToKeycode(display, keyval);
    XTestFakeKeyEvent(display, code, True, CurrentTime);
    XTestFakeKeyEvent(display, code, False, CurrentTime);
    for (auto it = held.rbegin(); it != held.rend(); ++it) {
        XTestFakeKeyEvent(display, *it, False, CurrentTime);
    }
    XFlush(display);
    SyncWithServer();
}

void SendCloseRequest(Gtk::Window& window) {
    GdkWindow* const gdkWindow = window.get_window()->gobj();
    Display* const display = GDK_WINDOW_XDISPLAY(gdkWindow);
    // A ClientMessage of type WM_PROTOCOLS carrying WM_DELETE_WINDOW, sent straight to the window
    // with no event mask so that it reaches the window's own client; this side only flushes and
    // does not sync.
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = GDK_WINDOW_XID(gdkWindow);
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, GDK_WINDOW_XID(gdkWindow), False, NoEventMask, &event);
    XFlush(display);
}

bool SaveScreenshot(Gtk::Window& window, const std::string& path) {
    const Glib::RefPtr<Gdk::Window> gdkWindow = window.get_window();
    if (!gdkWindow) {
        return false;
    }
    // Syncs first so that drawing already sent reaches the server before the window's pixels are
    // read back.
    SyncWithServer();
    const Glib::RefPtr<Gdk::Pixbuf> pixbuf =
        Gdk::Pixbuf::create(gdkWindow, 0, 0, gdkWindow->get_width(), gdkWindow->get_height());
    if (!pixbuf) {
        return false;
    }
    // save throws Glib::Error when the file cannot be written, and this turns that into false.
    try {
        pixbuf->save(path, "png");
    } catch (const Glib::Error&) {
        return false;
    }
    return true;
}

}  // namespace ui_test
