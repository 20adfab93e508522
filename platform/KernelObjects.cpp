/*
 * Emulates Windows-style kernel objects (events, mutexes, threads and process handles) inside one
 * process. A single Kernel holds a table from numeric handles to shared objects and a table of
 * named mutexes by weak pointer. One mutex guards every object, and each state change calls
 * notifyAll, which wakes the condition variable and writes to registered wakeup descriptors.
 * Waiters in WaitForObjects re-test their own objects after every wake, and consume an object only
 * once its wait succeeds. Handles are plain numbers, and duplicates share one object through
 * shared_ptr.
 */
#include "platform/KernelObjects.h"

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace Windows {

namespace {

using Clock = std::chrono::steady_clock;

enum class Kind { Event, Mutex, Thread, Process };

// One struct serves every kind; each kind reads only its own group of fields below.
struct KernelObject {
    explicit KernelObject(Kind k) : kind(k) {}
    // Only the last shared_ptr runs this, so duplicated process handles close the pidfd once.
    ~KernelObject() {
        if (fd >= 0) {
            ::close(fd);
        }
    }
    KernelObject(const KernelObject&) = delete;
    KernelObject& operator=(const KernelObject&) = delete;
    Kind kind;
    // Process: its pidfd, readable once the process has ended
    int fd = -1;
    // Event
    bool manualReset = false;
    bool signalled = false;
    // Waiters record this count on entry; a change after that marks a pulse they saw.
    std::uint64_t pulses = 0;  // how many pulses happened
    int pulseReleases = 0;     // waiters the last pulse may still release
    // Mutex
    std::thread::id owner;
    int recursion = 0;
    std::string name;
    // Thread
    bool finished = false;
    DWORD exitCode = 0;
    std::thread::id threadId;

    // seenPulses: the pulse count when the waiter began; a later pulse releases it.
    bool isSignalledFor(std::thread::id caller, std::uint64_t seenPulses) const {
        switch (kind) {
            case Kind::Event:
                // A waiter that entered with pulses 3 passes after PulseEvent raises it to 4 while
                // pulseReleases is 1. A waiter entering after that records 4 and does not pass.
                return signalled || (pulses != seenPulses && pulseReleases > 0);
            case Kind::Mutex:
                // A free mutex or a recursive acquire by its owner passes.
                return recursion == 0 || owner == caller;
            case Kind::Thread:
                return finished;
            case Kind::Process: {
                // The zero timeout keeps poll from blocking while the kernel lock is held.
                pollfd ended{fd, POLLIN, 0};
                return ::poll(&ended, 1, 0) > 0;
            }
        }
        return false;
    }
    // What a successful wait does to the object.
    void consume(std::thread::id caller) {
        if (kind == Kind::Event) {
            if (!signalled) {
                // An auto-reset pulse releases one waiter, so this drops pulseReleases to 0.
                --pulseReleases;  // released by a pulse
            } else if (!manualReset) {
                signalled = false;
            }
        } else if (kind == Kind::Mutex) {
            // Each acquire adds one level; ReleaseMutex must be called as many times.
            owner = caller;
            ++recursion;
        }
    }
};

// The process's kernel: every object's state is guarded by one lock, and every change
// wakes all waiters, which then test their own objects again.
struct Kernel {
    std::mutex lock;
    std::condition_variable changed;
    std::map<std::uintptr_t, std::shared_ptr<KernelObject>> handles;
    std::map<std::string, std::weak_ptr<KernelObject>> names;
    std::set<int> wakeupFds;
    // Handle values only grow, in steps of 4, so a closed handle's number does not name a later
    // object.
    std::uintptr_t nextHandle = 0x100;

    HANDLE insert(std::shared_ptr<KernelObject> object) {
        const std::uintptr_t value = nextHandle;
        nextHandle += 4;
        handles.emplace(value, std::move(object));
        // Handles are numbers in the handle table, given out as opaque pointers.
        return reinterpret_cast<HANDLE>(value);  // NOLINT(performance-no-int-to-ptr)
    }
    std::shared_ptr<KernelObject> find(HANDLE handle) {
        const auto it = handles.find(reinterpret_cast<std::uintptr_t>(handle));
        return it == handles.end() ? nullptr : it->second;
    }
    void notifyAll() {
        changed.notify_all();
        const std::uint64_t one = 1;
        for (const int fd : wakeupFds) {
            // Each wakeup descriptor gets one 8-byte count of 1; a failed write is ignored.
            [[maybe_unused]] const auto written = ::write(fd, &one, sizeof one);
        }
    }
};

// Never destroyed: detached threads may still signal their objects at process exit.
Kernel& GetKernel() {
    static Kernel* const kernel = new Kernel;
    return *kernel;
}

// Runs operation(kernel, object) under the kernel lock when the handle names an object of
// that kind; otherwise sets ERROR_INVALID_HANDLE and returns false.
template <typename Operation>
bool WithObject(HANDLE handle, Kind kind, Operation operation) {
    Kernel& kernel = GetKernel();
    const std::lock_guard<std::mutex> guard(kernel.lock);
    const auto object = kernel.find(handle);
    // A handle of another kind is reported just as an unknown one is.
    if (object == nullptr || object->kind != kind) {
        SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    return operation(kernel, *object);
}

}  // namespace

bool IsValidHandle(HANDLE handle) {
    if (handle == nullptr) {
        return false;
    }
    Kernel& kernel = GetKernel();
    const std::lock_guard<std::mutex> guard(kernel.lock);
    return kernel.find(handle) != nullptr;
}

bool CloseHandle(HANDLE handle) {
    Kernel& kernel = GetKernel();
    const std::lock_guard<std::mutex> guard(kernel.lock);
    const auto it = kernel.handles.find(reinterpret_cast<std::uintptr_t>(handle));
    if (it == kernel.handles.end()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    const std::shared_ptr<KernelObject> object = std::move(it->second);
    kernel.handles.erase(it);
    // A use count of 1 means no other handle and no running thread hold the mutex, so its name is
    // freed for a new one.
    if (!object->name.empty() && object.use_count() == 1) {
        kernel.names.erase(object->name);
    }
    return true;
}

// The duplicate is a new number for the same object, so each must be closed.
HANDLE DuplicateHandle(HANDLE handle) {
    Kernel& kernel = GetKernel();
    const std::lock_guard<std::mutex> guard(kernel.lock);
    auto object = kernel.find(handle);
    if (object == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return kernel.insert(std::move(object));
}

HANDLE CreateEvent(bool manualReset, bool initialState) {
    auto object = std::make_shared<KernelObject>(Kind::Event);
    object->manualReset = manualReset;
    object->signalled = initialState;
    Kernel& kernel = GetKernel();
    const std::lock_guard<std::mutex> guard(kernel.lock);
    return kernel.insert(std::move(object));
}

bool SetEvent(HANDLE event) {
    return WithObject(event, Kind::Event, [](Kernel& kernel, KernelObject& object) {
        object.signalled = true;
        kernel.notifyAll();
        return true;
    });
}

bool ResetEvent(HANDLE event) {
    return WithObject(event, Kind::Event, [](Kernel&, KernelObject& object) {
        object.signalled = false;
        return true;
    });
}

bool PulseEvent(HANDLE event) {
    // Waiters that began before this pulse may pass: all of them for a manual-reset event,
    // the first for an auto-reset one. Later waiters are not released.
    return WithObject(event, Kind::Event, [](Kernel& kernel, KernelObject& object) {
        object.signalled = false;
        ++object.pulses;
        // 1 << 30 stands in for "every earlier waiter" on a manual-reset event.
        object.pulseReleases = object.manualReset ? 1 << 30 : 1;
        kernel.notifyAll();
        return true;
    });
}

HANDLE CreateMutex(bool initialOwner, const std::string& name) {
    Kernel& kernel = GetKernel();
    const std::lock_guard<std::mutex> guard(kernel.lock);
    if (!name.empty()) {
        // An existing name gives a new handle to the live mutex, and initialOwner is ignored. An
        // expired weak entry is replaced below.
        if (auto existing = kernel.names[name].lock()) {
            SetLastError(ERROR_ALREADY_EXISTS);
            return kernel.insert(std::move(existing));
        }
    }
    auto object = std::make_shared<KernelObject>(Kind::Mutex);
    object->name = name;
    if (initialOwner) {
        object->owner = std::this_thread::get_id();
        object->recursion = 1;
    }
    if (!name.empty()) {
        kernel.names[name] = object;
    }
    // Cleared so callers can tell a new mutex from an existing one by the last error.
    SetLastError(ERROR_SUCCESS);
    return kernel.insert(std::move(object));
}

HANDLE OpenMutex(const std::string& name) {
    Kernel& kernel = GetKernel();
    const std::lock_guard<std::mutex> guard(kernel.lock);
    const auto it = kernel.names.find(name);
    auto object = it == kernel.names.end() ? nullptr : it->second.lock();
    if (object == nullptr) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return nullptr;
    }
    return kernel.insert(std::move(object));
}

bool ReleaseMutex(HANDLE mutex) {
    return WithObject(mutex, Kind::Mutex, [](Kernel& kernel, KernelObject& object) {
        // Only the owning thread may release, and only while it holds a level.
        if (object.recursion == 0 || object.owner != std::this_thread::get_id()) {
            SetLastError(ERROR_NOT_OWNER);
            return false;
        }
        if (--object.recursion == 0) {
            object.owner = std::thread::id();
            // Waiters are woken only when the mutex becomes free.
            kernel.notifyAll();
        }
        return true;
    });
}

HANDLE CreateThread(std::function<DWORD()> body) {
    auto object = std::make_shared<KernelObject>(Kind::Thread);
    Kernel& kernel = GetKernel();
    HANDLE handle = nullptr;
    {
        const std::lock_guard<std::mutex> guard(kernel.lock);
        // The handle exists before the thread starts, so a thread that ends at once still has an
        // object to mark finished.
        handle = kernel.insert(object);
    }
    try {
        // The thread holds its own reference: the object outlives every handle if need be.
        std::thread worker([object, body = std::move(body)]() {
            const DWORD exitCode = body();
            Kernel& k = GetKernel();
            const std::lock_guard<std::mutex> guard(k.lock);
            object->exitCode = exitCode;
            object->finished = true;
            k.notifyAll();
        });
        {
            const std::lock_guard<std::mutex> guard(kernel.lock);
            object->threadId = worker.get_id();
        }
        worker.detach();
    } catch (const std::system_error&) {
        // If std::thread cannot start, the handle is removed again and null is returned.
        CloseHandle(handle);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    return handle;
}

HANDLE CreateProcessHandle(int pidfd) {
    auto object = std::make_shared<KernelObject>(Kind::Process);
    // The object now owns pidfd and closes it when its last reference goes.
    object->fd = pidfd;
    Kernel& kernel = GetKernel();
    const std::lock_guard<std::mutex> guard(kernel.lock);
    return kernel.insert(std::move(object));
}

bool GetExitCodeThread(HANDLE thread, DWORD* exitCode) {
    constexpr DWORD kStillActive = 259;
    return exitCode != nullptr &&
           WithObject(thread, Kind::Thread, [exitCode](Kernel&, KernelObject& object) {
               *exitCode = object.finished ? object.exitCode : kStillActive;
               return true;
           });
}

bool IsCurrentThread(HANDLE thread) {
    Kernel& kernel = GetKernel();
    const std::lock_guard<std::mutex> guard(kernel.lock);
    const auto object = kernel.find(thread);
    return object != nullptr && object->kind == Kind::Thread &&
           object->threadId == std::this_thread::get_id();
}

DWORD WaitForObject(HANDLE handle, DWORD timeoutMs) {
    return WaitForObjects(&handle, 1, false, timeoutMs);
}

DWORD WaitForObjects(const HANDLE* handles, int count, bool waitAll, DWORD timeoutMs) {
    // Counts must lie in 1..kMaximumWaitObjects.
    if (handles == nullptr || count <= 0 || count > kMaximumWaitObjects) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    Kernel& kernel = GetKernel();
    std::unique_lock<std::mutex> guard(kernel.lock);
    // Holding shared_ptrs keeps the objects alive even if another thread closes their handles
    // during the wait.
    std::vector<std::shared_ptr<KernelObject>> objects;
    std::vector<std::uint64_t> seen;
    objects.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        auto object = kernel.find(handles[i]);
        if (object == nullptr) {
            SetLastError(ERROR_INVALID_HANDLE);
            return WAIT_FAILED;
        }
        // Pulse counts are taken at entry, so only pulses during this wait can release it.
        seen.push_back(object->pulses);
        objects.push_back(std::move(object));
    }
    const auto caller = std::this_thread::get_id();
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        if (waitAll) {
            bool all = true;
            for (std::size_t i = 0; i < objects.size(); ++i) {
                all = all && objects[i]->isSignalledFor(caller, seen[i]);
            }
            // With waitAll, objects are consumed only when all pass in one test, so a partial set
            // takes nothing.
            if (all) {
                for (const auto& object : objects) {
                    object->consume(caller);
                }
                return WAIT_OBJECT_0;
            }
        } else {
            for (std::size_t i = 0; i < objects.size(); ++i) {
                // The first signalled object in array order wins, and its index is added to
                // WAIT_OBJECT_0.
                if (objects[i]->isSignalledFor(caller, seen[i])) {
                    objects[i]->consume(caller);
                    return WAIT_OBJECT_0 + static_cast<DWORD>(i);
                }
            }
        }
        // A zero timeout tests once without sleeping.
        if (timeoutMs == 0) {
            return WAIT_TIMEOUT;
        }
        if (timeoutMs == INFINITE) {
            kernel.changed.wait(guard);
        } else if (kernel.changed.wait_until(guard, deadline) == std::cv_status::timeout &&
                   Clock::now() >= deadline) {
            // After the deadline, the loop tests once more and then returns WAIT_TIMEOUT.
            timeoutMs = 0;  // one last test, then time out
        }
    }
}

void RegisterWakeupFd(int fd) {
    Kernel& kernel = GetKernel();
    const std::lock_guard<std::mutex> guard(kernel.lock);
    // From now on, every notifyAll writes to fd until it is unregistered.
    kernel.wakeupFds.insert(fd);
}

void UnregisterWakeupFd(int fd) {
    Kernel& kernel = GetKernel();
    const std::lock_guard<std::mutex> guard(kernel.lock);
    kernel.wakeupFds.erase(fd);
}

}  // namespace Windows
