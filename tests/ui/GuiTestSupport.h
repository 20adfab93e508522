// Helpers for tests of real widgets on the test session's X server: waiting on the main
// loop for a condition, showing a window and waiting until it can take input, input
// events sent through the X server, and screenshots.
#pragma once

#include <gdk/gdk.h>

#include <functional>
#include <string>

namespace Gtk {
class Widget;
class Window;
}  // namespace Gtk

namespace ui_test {

// Dispatches main-loop events until condition holds; false when timeoutMs passed first.
// The generous default holds on a loaded machine.
bool PumpUntil(const std::function<bool()>& condition, int timeoutMs = 20000);

// Shows the window and returns once it is mapped and viewable on the server.
bool ShowAndWait(Gtk::Window& window);

// Input through the X server's test extension, as a user's mouse and keyboard make it.
// A press and release of the first mouse button at the widget's centre (or at x, y in its
// own coordinates), the pointer moved there first.
void Click(Gtk::Widget& widget);
void ClickAt(Gtk::Widget& widget, int x, int y);
// A key press and release with modifiers held, the window given the keyboard first.
void PressKey(Gtk::Window& window, guint keyval, GdkModifierType modifiers = GdkModifierType(0));
// The window manager's close request (WM_DELETE_WINDOW), as the close box sends it.
void SendCloseRequest(Gtk::Window& window);
// Moves the pointer to x, y of the widget.
void MovePointer(Gtk::Widget& widget, int x, int y);

// The toplevel's contents (its popovers included) as a PNG; false on failure.
bool SaveScreenshot(Gtk::Window& window, const std::string& path);

}  // namespace ui_test
