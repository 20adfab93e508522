#include "threads/Thread.h"

#include <cstdio>
#include <mutex>
#include <set>
#include <thread>

#include "common/Timer.h"
#include "common/Trace.h"
#include "platform/ThreadId.h"
#include "threads/PumpedWaits.h"

namespace {

// Every Thread object of the process, guarded by a named mutex. The list and the mutex are
// made by the first registration and dropped by the removal that empties the list.
struct ThreadRegistry {
    std::set<Thread*> threads;
    Windows::HandleSentry mutex;
};

std::mutex g_registryCreation;
ThreadRegistry* g_registry = nullptr;

void Register(Thread* thread) {
    const std::lock_guard<std::mutex> creation(g_registryCreation);
    if (g_registry == nullptr) {
        g_registry = new ThreadRegistry;
        g_registry->mutex.reset(Windows::CreateMutex(false, Thread::registryMutexName()));
    }
    Windows::WaitForObject(g_registry->mutex.get(), Windows::INFINITE);
    g_registry->threads.insert(thread);
    Windows::ReleaseMutex(g_registry->mutex.get());
}

void Unregister(Thread* thread) {
    const std::lock_guard<std::mutex> creation(g_registryCreation);
    if (g_registry == nullptr) {
        return;
    }
    Windows::WaitForObject(g_registry->mutex.get(), Windows::INFINITE);
    g_registry->threads.erase(thread);
    Windows::ReleaseMutex(g_registry->mutex.get());
    if (g_registry->threads.empty()) {
        delete g_registry;  // closes its mutex
        g_registry = nullptr;
    }
}

thread_local const Thread* t_runningThread = nullptr;

}  // namespace

std::string Thread::registryMutexName() {
    char name[64];
    std::snprintf(name, sizeof name, "Thread::AllThreadsMutex @ PID %d",
                  static_cast<int>(Windows::GetCurrentProcessId()));
    return name;
}

Thread::Thread() {
    char name[32];
    std::snprintf(name, sizeof name, "Thread::0x%x",
                  static_cast<unsigned>(Windows::GetCurrentThreadId()));
    _name = name;
    _event.reset();
    Register(this);
}

Thread::~Thread() {
    // Derived parts are gone by now: the base's own stop protocol runs.
    Thread::stop();
    _joinHandle.close();
    Unregister(this);
    const Windows::HandleSentry last(_handle.exchange(nullptr));
}

bool Thread::start() {
    if (!isIdle()) {
        ASSERT(state() == State::Idle);
    }
    state() = State::StartRequested;
    // The worker waits until the handle is stored: an auto-destructing object may be gone
    // as soon as its work ends.
    const Windows::HandleSentry go(Windows::CreateEvent(true, false));
    Windows::HandleSentry workerGo(Windows::DuplicateHandle(go.get()));
    Windows::HANDLE const handle =
        Windows::CreateThread([this, ownGo = workerGo.get()]() -> Windows::DWORD {
            {
                const Windows::HandleSentry started(ownGo);  // the worker's own copy from here on
                Windows::WaitForObject(started.get(), Windows::INFINITE);
            }
            const bool autoDestruct = _autoDestruct;
            t_runningThread = this;
            runInternal();
            t_runningThread = nullptr;
            if (autoDestruct) {
                TRACE("Thread::runInternal: [%s] Auto-destructing thread.\n", _name.c_str());
                delete this;
            }
            return 1;
        });
    if (handle == nullptr) {
        state() = State::Idle;
        return false;  // both events are closed by their sentries
    }
    workerGo.detach();  // the worker closes it
    _joinHandle.reset(Windows::DuplicateHandle(handle));
    { const Windows::HandleSentry previous(_handle.exchange(handle)); }
    Windows::SetEvent(go.get());
    return true;
}

void Thread::runInternal() {
    {
        const Brisvane::ProfilingTimer timer("Thread::runInternal [" + _name + "]: ");
        try {
            execute();
        } catch (const Brisvane::Error& e) {
            ASSERT(false);
            TRACE("Thread::runInternal: [%s] Execution terminated by an exception: %s.\n",
                  _name.c_str(), e.what());
        } catch (...) {
            ASSERT(false);
            TRACE("Thread::runInternal: [%s] Execution terminated by an unknown exception.\n",
                  _name.c_str());
        }
    }
    { const Windows::HandleSentry finished(_handle.exchange(nullptr)); }
    state() = State::Idle;
}

void Thread::execute() {
    beforeRun();
    if (isStopRequested()) {
        state() = State::Stopping;
        return;
    }
    ASSERT(isStartRequested());
    onStart();
    if (isStopRequested()) {
        state() = State::Stopping;
        return;
    }
    state() = State::Running;
    if (isStopRequested()) {
        state() = State::Stopping;
        return;
    }
    run();
    onFinish();
}

bool Thread::requestStop() {
    if (!isRunning() && !isStartRequested()) {
        return true;
    }
    TRACE("Thread::requestStop: (%s) >>\n", _name.c_str());
    state() = State::StopRequested;
    signal();  // NOLINT(clang-analyzer-optin.cplusplus.VirtualCall): see stop()
    TRACE("Thread::requestStop: (%s) <<\n", _name.c_str());
    return true;
}

void Thread::stop() {
    // From the destructor these are the base's own: the derived parts are gone.
    if (!isIdle()) {
        // NOLINTNEXTLINE(clang-analyzer-optin.cplusplus.VirtualCall)
        requestStop();
        // NOLINTNEXTLINE(clang-analyzer-optin.cplusplus.VirtualCall)
        waitUntilDone(Windows::INFINITE, false);
    }
    // The state turns Idle shortly before the worker leaves; a stopped thread no longer
    // touches the object, so a subclass may destroy its members right after stop().
    if (_joinHandle.get() != nullptr && !Windows::IsCurrentThread(_joinHandle.get())) {
        Windows::WaitForObject(_joinHandle.get(), Windows::INFINITE);
    }
}

void Thread::waitForHandle(Windows::HANDLE current, Windows::DWORD maxWaitTime,
                           bool pumpMessages) const {
    // A reference of our own keeps the thread object valid for the whole wait.
    const Windows::HandleSentry handle(Windows::DuplicateHandle(current));
    Windows::DWORD outcome = Windows::WAIT_FAILED;
    if (handle.get() != nullptr) {
        if (pumpMessages) {
            // The pumped wait's false is a time-out.
            outcome = Windows::WaitForSingleObject(handle.get(), maxWaitTime)
                          ? Windows::WAIT_OBJECT_0
                          : Windows::WAIT_TIMEOUT;
        } else {
            outcome = Windows::WaitForObject(handle.get(), maxWaitTime);
        }
    }
    if (outcome == Windows::WAIT_OBJECT_0) {
        ASSERT(isIdle());
    } else if (outcome == Windows::WAIT_TIMEOUT) {
        ASSERT(maxWaitTime != Windows::INFINITE);
    } else if (_handle.load() != nullptr) {
        Brisvane::ReportFailedCheck("ASSERT", __FILE__, __LINE__, "_handle == NULL");
    }
}

bool Thread::waitUntilDone(Windows::DWORD maxWaitTime, bool pumpMessages) {
    TRACE("Thread::waitUntilDone: (%s) >>\n", _name.c_str());
    if (!isIdle() && t_runningThread == this) {
        ASSERT(false);
        TRACE("Thread::waitUntilDone: (%s) Called from the internal thread!\n", _name.c_str());
        return false;
    }
    if (!isIdle()) {
        const Windows::HANDLE current = _handle.load();
        if (current == nullptr) {
            // The worker clears the handle just before it turns Idle: only a thread that is
            // still busy without one is a fault.
            if (!isIdle()) {
                Brisvane::ReportFailedCheck("ASSERT", __FILE__, __LINE__, "_handle");
            }
        } else {
            waitForHandle(current, maxWaitTime, pumpMessages);
        }
    }
    TRACE("Thread::waitUntilDone: (%s) <<\n", _name.c_str());
    return true;
}

bool Thread::waitForSignal(Windows::DWORD timeout, bool resetFirst) {
    if (resetFirst) {
        _event.reset();
    }
    Windows::SingleLock lock(&_event, false, _pumpMessages);
    return lock.Lock(timeout);
}
