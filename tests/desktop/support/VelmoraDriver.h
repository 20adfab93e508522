// Runs the real velmora program on a private X display with a window manager and drives it
// as a person would: finds its widgets through the accessibility bus and presses, clicks
// and types with real input events (xdotool). For the end-to-end tests and the desktop
// figures in bench/.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <string>

#include "tests/desktop/support/Accessible.h"
#include "tests/desktop/support/XSession.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TempDir.h"

namespace testing_support {

class VelmoraDriver {
  public:
    // Starts velmora with a home and a settings folder of its own (logging switched on in
    // that home) and the given extra environment (the simulator's URLs).
    VelmoraDriver(const std::string& program,
                  const std::map<std::string, std::string>& environment);
    ~VelmoraDriver();
    VelmoraDriver(const VelmoraDriver&) = delete;
    VelmoraDriver& operator=(const VelmoraDriver&) = delete;

    // Waits until the main window is mapped; false after the time-out. Its X window id
    // afterwards.
    bool waitForWindow(std::chrono::seconds timeout);
    const std::string& window() const { return _window; }
    pid_t pid() const { return _process->pid(); }

    // Waits until the program shows a window titled title (a dialog).
    bool waitForDialog(const std::string& title, std::chrono::seconds timeout) const;
    // Waits until the widget shows and is enabled.
    bool waitForEnabled(const std::string& role, const std::string& name,
                        std::chrono::seconds timeout) const;

    std::string title() const;
    bool waitForTitle(const std::string& title, std::chrono::seconds timeout) const;
    // The widget, once it shows (within the time-out).
    std::optional<AccessibleWidget> waitFor(const std::string& role, const std::string& name,
                                            std::chrono::seconds timeout) const;
    // Clicks the middle of the widget with the pointer once it shows and is enabled, with
    // the pointer seen there first; false when that does not happen within seconds.
    bool click(const std::string& role, const std::string& name) const;
    // Waits until a widget of the role (e.g. the "text" of a dialog) has the keyboard focus,
    // so that what is typed next lands in it.
    bool waitForFocus(const std::string& role, std::chrono::seconds timeout) const;
    // Moves the pointer to the screen's corner, away from the window; true once it is there.
    bool parkPointer() const;
    // Types text into the focused widget, or presses keys ("ctrl+a", "Return").
    void type(const std::string& text) const;
    void key(const std::string& keys) const;
    // The window as a PNG; the whole screen with the dialogs on it.
    bool screenshot(const std::string& path) const;
    bool screenshotScreen(const std::string& path) const;

    // The program's trace log so far.
    std::string log() const;
    bool waitForLog(const std::string& text, std::chrono::seconds timeout) const;

    // Waits for the program's end; its exit status, or -1000 after the time-out.
    int waitForExit(std::chrono::seconds timeout);

    const std::string& home() const { return _home.path(); }
    const std::string& display() const { return _x.display(); }
    const AccessibleApp& accessible() const { return *_accessible; }

  private:
    void xdotool(const std::vector<std::string>& arguments) const;
    bool pointerAt(int x, int y) const;
    // Moves the pointer and waits until the X server has it there.
    bool movePointer(int x, int y) const;

    XSession _x;
    TempDir _home;
    std::unique_ptr<ChildProcess> _process;
    std::unique_ptr<AccessibleApp> _accessible;
    std::string _window;
};

}  // namespace testing_support
