/*
 * Drives the window thread's GLib default main context and provides waits that sleep on kernel
 * objects and that context together. A pumped wait opens a PumpedWaitScope and a WakeupFd, polls
 * through WaitForObjectsOrMessages, and then dispatches with DrainMessageQueue. A quit message met
 * inside such a drain is held in the thread-local QuitState and posted again once the outermost
 * pumped wait ends. RunMessageLoop pushes its GMainLoop onto that same state, so OnQuitMessage
 * ends only the innermost loop.
 */
#include "platform/MessageQueue.h"

#include <glib.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <vector>

#include "platform/ThreadId.h"

namespace Windows {

namespace {

using Clock = std::chrono::steady_clock;

// Process-wide total, so it is atomic: pumped waits may run on several threads.
std::atomic<long> g_multipleWaitMessages{0};

// Window-thread bookkeeping of the quit message.
struct QuitState {
    // Nonzero tells OnQuitMessage to record the quit instead of ending a loop, so a drain inside a
    // pumped wait cannot end the modal loop that is running around it.
    int drainDepth = 0;              // > 0 while DrainMessageQueue dispatches
    std::optional<int> seenInDrain;  // quit met by the current drain
    std::optional<int> deferred;     // quit to post again after the pumped waits
    int pumpedWaitDepth = 0;
    // loopExitCodes runs in step with loops: entry i is the code that loop i returns.
    std::vector<GMainLoop*> loops;  // running RunMessageLoop loops, innermost last
    std::vector<int> loopExitCodes;
};

QuitState& GetQuitState() {
    thread_local QuitState state;
    return state;
}

// The exit code arrives packed into the source's user pointer by PostQuitMessage. A quit that
// arrives while no drain and no loop is running is dropped here.
gboolean OnQuitMessage(gpointer data) {
    const int exitCode = GPOINTER_TO_INT(data);
    QuitState& state = GetQuitState();
    if (state.drainDepth > 0) {
        state.seenInDrain = exitCode;
    } else if (!state.loops.empty()) {
        state.loopExitCodes.back() = exitCode;
        g_main_loop_quit(state.loops.back());
    }
    return G_SOURCE_REMOVE;
}

// A pumped wait registers its own eventfd; the kernel writes to it on every change.
class WakeupFd {
  public:
    // Non-blocking, so clear() never stalls on an empty counter. If eventfd fails, _fd stays
    // negative and registration is skipped; poll ignores a negative descriptor, so the wait then
    // wakes only for messages or the time-out.
    WakeupFd() : _fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
        if (_fd >= 0) {
            RegisterWakeupFd(_fd);
        }
    }
    ~WakeupFd() {
        if (_fd >= 0) {
            UnregisterWakeupFd(_fd);
            ::close(_fd);
        }
    }
    WakeupFd(const WakeupFd&) = delete;
    WakeupFd& operator=(const WakeupFd&) = delete;

    int fd() const { return _fd; }
    // Reading an eventfd returns its counter and resets it to zero, so several signals since the
    // last poll collapse into a single wakeup.
    void clear() const {
        std::uint64_t value = 0;
        [[maybe_unused]] const auto got = ::read(_fd, &value, sizeof value);
    }

  private:
    int _fd;
};

// Counts nested pumped waits; the outermost one posts a deferred quit when it ends.
class PumpedWaitScope {
  public:
    PumpedWaitScope() { ++GetQuitState().pumpedWaitDepth; }
    ~PumpedWaitScope() {
        QuitState& state = GetQuitState();
        // Only the outermost scope reposts, so nested pumped waits keep the quit pending until the
        // whole stack has unwound.
        if (--state.pumpedWaitDepth == 0 && state.deferred) {
            const int exitCode = *state.deferred;
            state.deferred.reset();
            PostQuitMessage(exitCode);
        }
    }
    PumpedWaitScope(const PumpedWaitScope&) = delete;
    PumpedWaitScope& operator=(const PumpedWaitScope&) = delete;
};

enum class Wakeup { Objects, Messages, Timeout, Failed };

// Sleeps until an object may have changed, a main-context event is ready, or the time is up,
// without dispatching anything.
Wakeup WaitForObjectsOrMessages(const WakeupFd& wakeup, DWORD timeoutMs) {
    // INFINITE becomes -1, which poll treats as no time-out.
    const int limit = timeoutMs == INFINITE ? -1 : static_cast<int>(timeoutMs);
    std::vector<GPollFD> fds;
    GMainContext* const context = HasMessageQueue() ? g_main_context_default() : nullptr;
    // Only a thread that has acquired the context may prepare, query and check it. Threads without
    // a queue skip this and poll on the wakeup descriptor alone.
    bool acquired = context != nullptr && g_main_context_acquire(context) != FALSE;
    gint maxPriority = 0;
    int contextFds = 0;
    int pollTimeout = limit;
    if (acquired) {
        const bool ready = g_main_context_prepare(context, &maxPriority) != FALSE;
        gint contextTimeout = -1;
        // Eight slots are tried first. query returns the number it needs, so a larger result
        // triggers one resize and a second query.
        fds.resize(8);
        contextFds = g_main_context_query(context, maxPriority, &contextTimeout, fds.data(),
                                          static_cast<gint>(fds.size()));
        if (contextFds > static_cast<int>(fds.size())) {
            fds.resize(static_cast<std::size_t>(contextFds));
            contextFds =
                g_main_context_query(context, maxPriority, &contextTimeout, fds.data(), contextFds);
        }
        fds.resize(static_cast<std::size_t>(contextFds));
        // A source that is already ready means there is no reason to sleep. Otherwise the earlier
        // of the caller's limit and the context's own next time-out wins: for example, a limit of
        // 500 and a timer due in 120 give 120.
        if (ready) {
            pollTimeout = 0;
        } else if (contextTimeout >= 0 && (pollTimeout < 0 || contextTimeout < pollTimeout)) {
            pollTimeout = contextTimeout;
        }
    }
    // Appended after the context descriptors, so fds.back() is the wakeup entry and check() can be
    // given only the first contextFds entries.
    fds.push_back(GPollFD{wakeup.fd(), G_IO_IN, 0});
    const int polled = g_poll(fds.data(), static_cast<guint>(fds.size()), pollTimeout);
    const bool objectsChanged = (fds.back().revents & G_IO_IN) != 0;
    bool messages = false;
    if (acquired) {
        // The context must be checked and released even when poll failed, to balance the prepare
        // and acquire above.
        messages = g_main_context_check(context, maxPriority, fds.data(), contextFds) != FALSE;
        g_main_context_release(context);
    }
    // EINTR is not a failure: it falls through and is reported like an ordinary wakeup or
    // time-out.
    if (polled < 0 && errno != EINTR) {
        SetLastErrorFromErrno();
        return Wakeup::Failed;
    }
    // Object changes take precedence over ready messages. The caller re-tests its handles first
    // and drains afterwards anyway.
    if (objectsChanged) {
        wakeup.clear();
        return Wakeup::Objects;
    }
    return messages ? Wakeup::Messages : Wakeup::Timeout;
}

DWORD MillisecondsLeft(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // Truncates to whole milliseconds and clamps at zero, so 0.7 ms left counts as 0 and ends the
    // wait as a time-out.
    return left <= 0 ? 0 : static_cast<DWORD>(left);
}

}  // namespace

bool HasMessageQueue() {
    // On Linux the main thread's kernel thread id equals the process id, so only the main thread
    // qualifies.
    return GetCurrentThreadId() == GetCurrentProcessId();
}

// The processTimers and callIdle flags are ignored: GLib dispatches timers and idle sources like
// any other event.
int DrainMessageQueue(int maxCount, bool /*processTimers*/, bool /*callIdle*/) {
    GMainContext* const context = g_main_context_default();
    int count = 0;
    if (!HasMessageQueue()) {
        return count;
    }
    QuitState& state = GetQuitState();
    while (g_main_context_pending(context)) {
        ++state.drainDepth;
        // Cleared before each iteration so that only a quit dispatched in this iteration counts.
        state.seenInDrain.reset();
        g_main_context_iteration(context, FALSE);
        --state.drainDepth;
        if (state.seenInDrain) {
            state.deferred = state.seenInDrain;
            state.seenInDrain.reset();
            // Outside any pumped wait, the quit is posted again straight away. It is queued as a
            // fresh idle source, so the loop that owns it sees it later, after this drain has
            // returned.
            if (state.pumpedWaitDepth == 0) {
                PostQuitMessage(*state.deferred);
                state.deferred.reset();
            }
            return -1;
        }
        ++count;
        // A non-positive maxCount means draining until nothing is pending.
        if (maxCount > 0 && count >= maxCount) {
            break;
        }
    }
    return count;
}

PumpedWaitOutcome PumpUntilSignalled(HANDLE h, DWORD timeoutMs) {
    const PumpedWaitScope scope;
    const WakeupFd wakeup;
    int dispatched = 0;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        // Tested before sleeping. A handle that is already signalled returns with processed empty,
        // because nothing has been dispatched yet.
        const DWORD now = WaitForObject(h, 0);
        if (now == WAIT_OBJECT_0) {
            return {WAIT_OBJECT_0, std::nullopt};
        }
        // A failed zero time-out test skips the sleep and leads directly to WAIT_FAILED below.
        Wakeup woke =
            now == WAIT_FAILED ? Wakeup::Failed : WaitForObjectsOrMessages(wakeup, timeoutMs);
        if (woke == Wakeup::Objects) {
            const DWORD after = WaitForObject(h, 0);
            if (after == WAIT_OBJECT_0) {
                return {WAIT_OBJECT_0, dispatched};
            }
            // Some other object changed; this object is still unsignalled, so the code goes on to
            // dispatch as if messages had woken the wait.
            woke = after == WAIT_FAILED ? Wakeup::Failed : Wakeup::Messages;
        }
        if (woke == Wakeup::Failed) {
            return {WAIT_FAILED, std::nullopt};
        }
        // At most ten events per round, so the handle is tested again soon even while the queue
        // stays busy. A -1 drain, which means quit, counts nothing and the wait continues.
        const int drained = DrainMessageQueue(10, true, true);
        if (drained > 0) {
            dispatched += drained;
        }
        // The remaining time is recomputed from the fixed deadline after each round, so the next
        // sleep never runs past the original time-out.
        if (timeoutMs != INFINITE) {
            timeoutMs = MillisecondsLeft(deadline);
            if (timeoutMs == 0) {
                return {WAIT_TIMEOUT, std::nullopt};
            }
        }
    }
}

DWORD PumpUntilAnySignalled(const HANDLE* handles, int count, bool waitAll, DWORD timeoutMs,
                            DWORD waitAllTimeoutMs) {
    const PumpedWaitScope scope;
    const WakeupFd wakeup;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        // Always tested first with a zero time-out, so handles that are already signalled return
        // without any dispatching.
        DWORD result = WaitForObjects(handles, count, waitAll, 0);
        if (result == WAIT_TIMEOUT) {
            // Waiting for all handles uses no wakeup descriptor: a plain kernel wait of
            // waitAllTimeoutMs alternates with the drain below.
            if (waitAll) {
                result = WaitForObjects(handles, count, true, waitAllTimeoutMs);
            } else {
                const Wakeup woke = WaitForObjectsOrMessages(wakeup, timeoutMs);
                result =
                    woke == Wakeup::Failed ? WAIT_FAILED : WaitForObjects(handles, count, false, 0);
            }
        }
        // Any index below count, or WAIT_FAILED, ends the wait. WAIT_TIMEOUT falls through to the
        // deadline check and then to dispatching.
        if (result < static_cast<DWORD>(count) || result == WAIT_FAILED) {
            return result;
        }
        if (timeoutMs != INFINITE) {
            timeoutMs = MillisecondsLeft(deadline);
            if (timeoutMs == 0) {
                return WAIT_TIMEOUT;
            }
        }
        // Drains everything pending, unlike PumpUntilSignalled's batches of ten.
        const int drained = DrainMessageQueue(-1, true, true);
        if (drained > 0) {
            g_multipleWaitMessages += drained;
        }
    }
}

long MessagesDispatchedByMultipleWaits() {
    return g_multipleWaitMessages.load();
}

void PostQuitMessage(int exitCode) {
    // Always queued, even from the window thread itself.
    GSource* const source = g_idle_source_new();
    // High priority makes the quit dispatch ahead of default-priority events that are already
    // pending.
    g_source_set_priority(source, G_PRIORITY_HIGH);
    g_source_set_callback(source, OnQuitMessage, GINT_TO_POINTER(exitCode), nullptr);
    g_source_attach(source, g_main_context_default());
    g_source_unref(source);
}

int RunMessageLoop() {
    QuitState& state = GetQuitState();
    GMainLoop* const loop = g_main_loop_new(g_main_context_default(), FALSE);
    // The exit code starts at 0, so a loop ended by g_main_loop_quit without a quit message
    // returns 0.
    state.loops.push_back(loop);
    state.loopExitCodes.push_back(0);
    g_main_loop_run(loop);
    // Read before popping, because OnQuitMessage wrote into this back slot while the loop was the
    // innermost one.
    const int exitCode = state.loopExitCodes.back();
    state.loops.pop_back();
    state.loopExitCodes.pop_back();
    g_main_loop_unref(loop);
    return exitCode;
}

}  // namespace Windows
