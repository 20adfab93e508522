/*
 * Starts velmora as a child process with its own X display and home, and drives it through two
 * channels. xdotool, run as a separate command against the private display, finds the window,
 * reads titles, moves the pointer and sends keys; AccessibleApp, bound to the child's pid, gives
 * widget positions and states. Nearly every query is a poll through WaitUntil, rechecked every 50
 * ms until a deadline. waitForWindow must succeed before title, waitForTitle and screenshot are
 * used, since those act on the window id it stores.
 */
#include "tests/desktop/support/VelmoraDriver.h"

#include <gio/gio.h>

#include <filesystem>
#include <thread>

namespace testing_support {

namespace {

using Clock = std::chrono::steady_clock;

// With no newline the whole text is returned, since npos as a length takes the rest.
std::string FirstLine(const std::string& text) {
    return text.substr(0, text.find('\n'));
}

// The accessibility bus of this D-Bus session. Named explicitly for the driver and the
// program: left to itself, libatspi first looks at the X root window of $DISPLAY, where a
// test session running beside this one may have left the address of its own bus.
std::string SessionAccessibilityBus() {
    // Without a session bus the address stays empty and the caller leaves AT_SPI_BUS_ADDRESS
    // unset.
    GDBusConnection* const session = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (session == nullptr) {
        return {};
    }
    std::string address;
    // Asks the accessibility bus launcher for its address, waiting at most 10000 ms; a failed call
    // leaves the address empty.
    GVariant* const reply = g_dbus_connection_call_sync(
        session, "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", nullptr,
        G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, nullptr);
    if (reply != nullptr) {
        const gchar* text = nullptr;
        // "&s" only borrows the string from the reply, so it is copied into address before the
        // reply is released.
        g_variant_get(reply, "(&s)", &text);
        address = text != nullptr ? text : "";
        g_variant_unref(reply);
    }
    g_object_unref(session);
    return address;
}

// Polls until done() or the time-out; true when done.
template <typename Done>
bool WaitUntil(std::chrono::seconds timeout, Done done) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        // done is tested before the deadline, so even a zero time-out gives one check.
        if (done()) {
            return true;
        }
        if (Clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

}  // namespace

VelmoraDriver::VelmoraDriver(const std::string& program,
                             const std::map<std::string, std::string>& environment) {
    // log() reads the trace from this folder; it exists before the program starts.
    std::filesystem::create_directories(_home.file("Velmora_Logging"));
    std::filesystem::create_directories(_home.file(".config"));
    std::map<std::string, std::string> env = environment;
    // These keys override any value of the same name passed in environment.
    env["DISPLAY"] = _x.display();
    env["HOME"] = _home.path();
    env["XDG_CONFIG_HOME"] = _home.file(".config");
    // The accessibility bridge is how the driver finds the widgets; keep it on, on the
    // session's own accessibility bus.
    env["NO_AT_BRIDGE"] = "0";
    const std::string bus = SessionAccessibilityBus();
    if (!bus.empty()) {
        // Set in this process too, so that the AT-SPI library used by AccessibleApp talks to the
        // same bus as the child.
        g_setenv("AT_SPI_BUS_ADDRESS", bus.c_str(), TRUE);
        env["AT_SPI_BUS_ADDRESS"] = bus;
    }
    // The child must be started first: AccessibleApp is bound to its pid.
    _process = std::make_unique<ChildProcess>(std::vector<std::string>{program}, env);
    _accessible = std::make_unique<AccessibleApp>(_process->pid());
}

VelmoraDriver::~VelmoraDriver() {
    // The accessibility handle goes before the process it looks at.
    _accessible.reset();
    _process.reset();  // killed and reaped when still running
}

bool VelmoraDriver::waitForWindow(std::chrono::seconds timeout) {
    return WaitUntil(timeout, [this] {
        // "^Velmora" is a pattern, so it also matches titles such as "Velmora: Testing..."; only
        // the first visible window's id is kept.
        const CommandResult found =
            RunCommand({"/usr/bin/xdotool", "search", "--onlyvisible", "--pid",
                        std::to_string(pid()), "--name", "^Velmora"},
                       _x.display());
        _window = FirstLine(found.output);
        // A window counts only with a zero exit status and a non-empty id.
        return found.status == 0 && !_window.empty();
    });
}

bool VelmoraDriver::waitForDialog(const std::string& title, std::chrono::seconds timeout) const {
    return WaitUntil(timeout, [&] {
        // The title is anchored at both ends, so "Save As" does not match a longer title; it is
        // used as a pattern, so a '.' in it matches any character.
        return RunCommand({"/usr/bin/xdotool", "search", "--onlyvisible", "--pid",
                           std::to_string(pid()), "--name", "^" + title + "$"},
                          _x.display())
                   .status == 0;
    });
}

bool VelmoraDriver::waitForEnabled(const std::string& role, const std::string& name,
                                   std::chrono::seconds timeout) const {
    return WaitUntil(timeout, [&] {
        const auto widget = _accessible->find(role, name);
        return widget && widget->showing && widget->enabled;
    });
}

// Reads the title of the window id stored by waitForWindow.
std::string VelmoraDriver::title() const {
    return FirstLine(
        RunCommand({"/usr/bin/xdotool", "getwindowname", _window}, _x.display()).output);
}

bool VelmoraDriver::waitForTitle(const std::string& wanted, std::chrono::seconds timeout) const {
    return WaitUntil(timeout, [&] { return title() == wanted; });
}

std::optional<AccessibleWidget> VelmoraDriver::waitFor(const std::string& role,
                                                       const std::string& name,
                                                       std::chrono::seconds timeout) const {
    std::optional<AccessibleWidget> widget;
    // WaitUntil's result is ignored: after the time-out the last lookup is returned, which may be
    // a widget that is not showing, or nothing.
    WaitUntil(timeout, [&] {
        widget = _accessible->find(role, name);
        return widget.has_value() && widget->showing;
    });
    return widget;
}

void VelmoraDriver::xdotool(const std::vector<std::string>& arguments) const {
    std::vector<std::string> command{"/usr/bin/xdotool"};
    command.insert(command.end(), arguments.begin(), arguments.end());
    RunCommand(command, _x.display());
}

bool VelmoraDriver::click(const std::string& role, const std::string& name) const {
    std::optional<AccessibleWidget> widget;
    // A zero width means no extents were read, so there is nowhere to click yet.
    const bool ready = WaitUntil(std::chrono::seconds(20), [&] {
        widget = _accessible->find(role, name);
        return widget && widget->showing && widget->enabled && widget->box.width > 0;
    });
    // widget is dereferenced only when ready is true, by the short circuit.
    if (!ready || !movePointer(widget->box.centreX(), widget->box.centreY())) {
        return false;
    }
    // Clicks where the pointer is, which movePointer has just seen at the widget's centre.
    xdotool({"click", "1"});
    return true;
}

bool VelmoraDriver::waitForFocus(const std::string& role, std::chrono::seconds timeout) const {
    return WaitUntil(timeout, [&] { return _accessible->findFocused(role).has_value(); });
}

bool VelmoraDriver::pointerAt(int x, int y) const {
    const std::string where =
        RunCommand({"/usr/bin/xdotool", "getmouselocation", "--shell"}, _x.display()).output;
    // Matches whole lines of the --shell output: the trailing newline keeps X=12 from matching
    // X=123.
    return where.find("X=" + std::to_string(x) + "\n") != std::string::npos &&
           where.find("Y=" + std::to_string(y) + "\n") != std::string::npos;
}

// Not xdotool's "mousemove --sync": that waits for the pointer to leave where it was, and
// when it is already on the spot (Interrupt takes the place of Start, under the pointer
// that pressed Start) it gives up only after 15 s, by when a run has gone on without the
// click.
bool VelmoraDriver::movePointer(int x, int y) const {
    // Already on the spot: return without moving, which avoids the wait described above.
    if (pointerAt(x, y)) {
        return true;
    }
    xdotool({"mousemove", std::to_string(x), std::to_string(y)});
    return WaitUntil(std::chrono::seconds(10), [&] { return pointerAt(x, y); });
}

bool VelmoraDriver::parkPointer() const {
    return movePointer(0, 0);
}

void VelmoraDriver::type(const std::string& text) const {
    // 5 ms between keystrokes.
    xdotool({"type", "--delay", "5", text});
}

void VelmoraDriver::key(const std::string& keys) const {
    xdotool({"key", keys});
}

bool VelmoraDriver::screenshot(const std::string& path) const {
    // ImageMagick's import, on the main window only.
    return RunCommand({"/usr/bin/import", "-window", _window, path}, _x.display()).status == 0;
}

bool VelmoraDriver::screenshotScreen(const std::string& path) const {
    // The root window, so dialogs and popups are in the picture too.
    return RunCommand({"/usr/bin/import", "-window", "root", path}, _x.display()).status == 0;
}

std::string VelmoraDriver::log() const {
    // The whole file is re-read on each call, so waitForLog finds text written at any point since
    // the program started, earlier runs included.
    return ReadAll(_home.file("Velmora_Logging/Velmora.txt"));
}

bool VelmoraDriver::waitForLog(const std::string& text, std::chrono::seconds timeout) const {
    return WaitUntil(timeout, [&] { return log().find(text) != std::string::npos; });
}

int VelmoraDriver::waitForExit(std::chrono::seconds timeout) {
    // At the time-out the process is left running for the destructor to stop; wait is reached only
    // once it has ended, so it does not block.
    if (!WaitUntil(timeout, [this] { return !_process->running(); })) {
        return -1000;
    }
    return _process->wait();
}

}  // namespace testing_support
