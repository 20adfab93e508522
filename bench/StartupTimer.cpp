/*
 * Measures how long a program takes until its top-level window is mapped, on an X session started
 * for each measurement. MillisecondsUntilMapped asks for map notifications on the root window
 * before the child starts, so no event is missed. It then reads events until a MapNotify arrives
 * for a window whose _NET_WM_PID, read by WindowPid, is the child's process id. Between batches of
 * events it waits on the display connection, and it returns -1 after 60 s.
 */
#include "bench/StartupTimer.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <sys/select.h>

#include <chrono>

#include "tests/desktop/support/XSession.h"
#include "tests/support/ChildProcess.h"

using namespace testing_support;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace bench {

namespace {

// The process id a top-level window declares (_NET_WM_PID), or -1.
long WindowPid(Display* display, Window window) {
    // Only an atom that already exists is looked up: when none exists, no window can have declared
    // a pid.
    const Atom pidAtom = XInternAtom(display, "_NET_WM_PID", True);
    if (pidAtom == None) {
        return -1;
    }
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    long pid = -1;
    if (XGetWindowProperty(display, window, pidAtom, 0, 1, False, XA_CARDINAL, &type, &format,
                           &count, &after, &data) == Success &&
        data != nullptr) {
        if (count == 1 && format == 32) {
            // Xlib returns properties of format 32 as an array of long, so the value is read as an
            // unsigned long and not as 32 bits.
            pid = static_cast<long>(*reinterpret_cast<unsigned long*>(data));
        }
        XFree(data);
    }
    return pid;
}

}  // namespace

double MillisecondsUntilMapped(const std::string& program, const std::string& home) {
    XSession x(false);
    Display* const display = XOpenDisplay(x.display().c_str());
    if (display == nullptr) {
        return -1;
    }
    XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
    // The server has applied the event selection before the clock starts and the child is
    // launched.
    XSync(display, False);
    const auto start = Clock::now();
    ChildProcess velmora({program},
                         {{"DISPLAY", x.display()}, {"HOME", home}, {"XDG_CONFIG_HOME", home}});
    double milliseconds = -1;
    const int fd = ConnectionNumber(display);
    while (milliseconds < 0 && Clock::now() - start < 60s) {
        while (XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            // Override-redirect windows such as menus and tooltips are skipped, and so are windows
            // whose declared pid is not the child's.
            if (event.type == MapNotify && !event.xmap.override_redirect &&
                WindowPid(display, event.xmap.window) == velmora.pid()) {
                milliseconds =
                    std::chrono::duration<double, std::milli>(Clock::now() - start).count();
                break;
            }
        }
        if (milliseconds < 0) {
            fd_set read;
            FD_ZERO(&read);
            FD_SET(fd, &read);
            // Waiting at most 100 ms, or until the server sends data, means the 60 s limit is
            // checked at least ten times a second.
            timeval wait{0, 100000};
            select(fd + 1, &read, nullptr, nullptr, &wait);
        }
    }
    XCloseDisplay(display);
    return milliseconds;
}

}  // namespace bench
