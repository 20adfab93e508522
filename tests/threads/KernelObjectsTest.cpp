/*
 * Tests the Windows-style kernel objects from platform/KernelObjects: events, mutexes, duplicated
 * and named handles, thread handles and waits on several objects. Most tests create an object,
 * usually held in a HandleSentry, and check what zero-timeout or short waits return as its state
 * changes. BlockedWaiters starts waiter threads and returns only once each one is asleep in the
 * kernel, so a PulseEvent test knows exactly who was waiting when it pulsed.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/KernelObjects.h"
#include "platform/ThreadId.h"
#include "tests/support/TempDir.h"
#include "threads/SyncObjects.h"

using namespace Windows;

// The first argument picks manual reset and the second the starting state. The auto-reset event
// starts signalled; the first wait takes the signal, so the second times out. The manual-reset
// event stays signalled over two waits until ResetEvent.
TEST(KernelObjects, AutoResetEventReleasesOneWaitManualResetStays) {
    const HandleSentry autoEvent(CreateEvent(false, true));
    EXPECT_EQ(WaitForObject(autoEvent.get(), 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForObject(autoEvent.get(), 0), WAIT_TIMEOUT);

    const HandleSentry manual(CreateEvent(true, false));
    EXPECT_EQ(WaitForObject(manual.get(), 10), WAIT_TIMEOUT);
    SetEvent(manual.get());
    EXPECT_EQ(WaitForObject(manual.get(), 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForObject(manual.get(), 0), WAIT_OBJECT_0);
    ResetEvent(manual.get());
    EXPECT_EQ(WaitForObject(manual.get(), 0), WAIT_TIMEOUT);
}

// Waiters on one event, each blocked inside WaitForObject before the test goes on: a thread
// counts as blocked once the kernel shows it asleep on a futex (the wait's condition
// variable) after it announced its id.
class BlockedWaiters {
  public:
    // Each thread stores its id and then waits. The constructor polls every 5 ms until each id is
    // nonzero and the thread is found blocked twice, 20 ms apart. After 20 s it records a failure
    // and goes on.
    BlockedWaiters(HANDLE event, int count, DWORD timeoutMs) : _ids(count), _results(count) {
        for (int i = 0; i < count; ++i) {
            _threads.emplace_back([this, event, timeoutMs, i] {
                _ids[i] = GetCurrentThreadId();
                _results[i] = WaitForObject(event, timeoutMs);
            });
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        for (int i = 0; i < count; ++i) {
            // Asleep twice in a row: in the wait itself, not on a lock held for an instant.
            while (_ids[i] == 0 || !isBlocked(_ids[i]) || !sleepThenBlocked(_ids[i])) {
                if (std::chrono::steady_clock::now() > deadline) {
                    ADD_FAILURE() << "waiter " << i << " never blocked";
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        }
    }
    ~BlockedWaiters() { join(); }
    BlockedWaiters(const BlockedWaiters&) = delete;
    BlockedWaiters& operator=(const BlockedWaiters&) = delete;

    // Waits for every waiter; how many were released (not timed out).
    int released() {
        // Joining first makes every result final before they are counted.
        join();
        int count = 0;
        for (const auto& result : _results) {
            count += result == WAIT_OBJECT_0 ? 1 : 0;
        }
        return count;
    }

  private:
    static bool sleepThenBlocked(std::uint32_t tid) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return isBlocked(tid);
    }
    // wchan holds the kernel function the thread sleeps in; a name containing "futex" counts as
    // blocked.
    static bool isBlocked(std::uint32_t tid) {
        const std::string wchan =
            testing_support::ReadAll("/proc/self/task/" + std::to_string(tid) + "/wchan");
        return wchan.find("futex") != std::string::npos;
    }
    void join() {
        for (auto& thread : _threads) {
            if (thread.joinable()) {
                thread.join();
            }
        }
    }

    // Atomic because waiter threads write these while the constructor reads them. Built once at
    // size count, since a vector of atomics cannot grow; each element starts at zero.
    std::vector<std::atomic<std::uint32_t>> _ids;
    std::vector<std::atomic<DWORD>> _results;
    std::vector<std::thread> _threads;
};

TEST(KernelObjects, PulseReleasesPresentWaitersAndLeavesTheEventReset) {
    const HandleSentry event(CreateEvent(true, false));
    PulseEvent(event.get());  // nobody waits: nothing stays signalled
    EXPECT_EQ(WaitForObject(event.get(), 0), WAIT_TIMEOUT);

    // One pulse frees every waiter of a manual-reset event (the others would time out).
    BlockedWaiters manual(event.get(), 3, 20000);
    PulseEvent(event.get());
    EXPECT_EQ(manual.released(), 3);
    EXPECT_EQ(WaitForObject(event.get(), 0), WAIT_TIMEOUT);

    // And exactly one of an auto-reset event.
    const HandleSentry automatic(CreateEvent(false, false));
    // A 1500 ms timeout lets the two waiters the pulse leaves behind time out quickly, so
    // released() returns 1.
    BlockedWaiters one(automatic.get(), 3, 1500);
    PulseEvent(automatic.get());
    EXPECT_EQ(one.released(), 1);
    EXPECT_EQ(WaitForObject(automatic.get(), 0), WAIT_TIMEOUT);
}

TEST(KernelObjects, MutexIsReentrantForItsOwnerOnly) {
    // The creating thread owns the mutex. Its second wait nests the ownership, so two releases
    // succeed and a third fails. Another thread can neither take nor release it until then.
    const HandleSentry mutex(CreateMutex(true));
    EXPECT_EQ(WaitForObject(mutex.get(), 0), WAIT_OBJECT_0);  // owner takes it again
    DWORD other = WAIT_FAILED;
    bool releasedByOther = true;
    std::thread([&] {
        other = WaitForObject(mutex.get(), 0);
        releasedByOther = ReleaseMutex(mutex.get());
    }).join();
    EXPECT_EQ(other, WAIT_TIMEOUT);
    EXPECT_FALSE(releasedByOther);
    EXPECT_TRUE(ReleaseMutex(mutex.get()));
    EXPECT_TRUE(ReleaseMutex(mutex.get()));
    EXPECT_FALSE(ReleaseMutex(mutex.get()));
    std::thread([&] {
        other = WaitForObject(mutex.get(), 0);
        ReleaseMutex(mutex.get());
    }).join();
    EXPECT_EQ(other, WAIT_OBJECT_0);
}

// The duplicate keeps the object alive after the first handle closes. Closing that handle again
// fails with ERROR_INVALID_HANDLE; once the copy is closed, a wait on it fails too.
TEST(KernelObjects, HandlesAreReferenceCounted) {
    HANDLE const event = CreateEvent(true, true);
    HANDLE const copy = DuplicateHandle(event);
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy, event);
    EXPECT_TRUE(CloseHandle(event));
    EXPECT_FALSE(IsValidHandle(event));
    EXPECT_FALSE(CloseHandle(event));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_EQ(WaitForObject(copy, 0), WAIT_OBJECT_0);  // the object lives on
    EXPECT_TRUE(CloseHandle(copy));
    EXPECT_EQ(WaitForObject(copy, 0), WAIT_FAILED);
    EXPECT_FALSE(IsValidHandle(nullptr));
}

// The name finds the mutex only while a handle to it is open; once both handles are closed,
// OpenMutex returns null.
TEST(KernelObjects, NamedMutexIsFoundWhileAHandleIsOpen) {
    HANDLE const mutex = CreateMutex(false, "velmora-test-mutex");
    HANDLE const found = OpenMutex("velmora-test-mutex");
    EXPECT_NE(found, nullptr);
    CloseHandle(found);
    CloseHandle(mutex);
    EXPECT_EQ(OpenMutex("velmora-test-mutex"), nullptr);
}

// The thread handle becomes signalled when the function returns, and the exit code is its return
// value.
TEST(KernelObjects, ThreadHandleIsSignalledWithTheExitCode) {
    const HandleSentry thread(CreateThread([]() -> DWORD { return 42; }));
    EXPECT_EQ(WaitForObject(thread.get(), 5000), WAIT_OBJECT_0);
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeThread(thread.get(), &code));
    EXPECT_EQ(code, 42U);
}

TEST(KernelObjects, WaitAllNeedsEveryObject) {
    const HandleSentry a(CreateEvent(true, true));
    const HandleSentry b(CreateEvent(true, false));
    const HANDLE both[] = {a.get(), b.get()};
    // With wait-all the reset event b blocks; with wait-any the result is WAIT_OBJECT_0 because a
    // is signalled. A count of zero fails.
    EXPECT_EQ(WaitForObjects(both, 2, true, 0), WAIT_TIMEOUT);
    EXPECT_EQ(WaitForObjects(both, 2, false, 0), WAIT_OBJECT_0);
    SetEvent(b.get());
    EXPECT_EQ(WaitForObjects(both, 2, true, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForObjects(both, 0, false, 0), WAIT_FAILED);
}
