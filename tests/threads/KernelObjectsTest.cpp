#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/KernelObjects.h"
#include "platform/SyncObjects.h"

using namespace Windows;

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

TEST(KernelObjects, PulseReleasesPresentWaitersAndLeavesTheEventReset) {
    const HandleSentry event(CreateEvent(true, false));
    PulseEvent(event.get());  // nobody waits: nothing stays signalled
    EXPECT_EQ(WaitForObject(event.get(), 0), WAIT_TIMEOUT);

    std::atomic<DWORD> first{WAIT_FAILED};
    std::atomic<DWORD> second{WAIT_FAILED};
    std::atomic<int> done{0};
    std::thread a([&] {
        first = WaitForObject(event.get(), 10000);
        ++done;
    });
    std::thread b([&] {
        second = WaitForObject(event.get(), 10000);
        ++done;
    });
    // Pulse until both waiters have been released; each pulse frees those waiting then.
    for (int i = 0; i < 100 && done < 2; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        PulseEvent(event.get());
    }
    a.join();
    b.join();
    EXPECT_EQ(first, WAIT_OBJECT_0);
    EXPECT_EQ(second, WAIT_OBJECT_0);
    EXPECT_EQ(WaitForObject(event.get(), 0), WAIT_TIMEOUT);
}

TEST(KernelObjects, MutexIsReentrantForItsOwnerOnly) {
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

TEST(KernelObjects, NamedMutexIsFoundWhileAHandleIsOpen) {
    HANDLE const mutex = CreateMutex(false, "velmora-test-mutex");
    HANDLE const found = OpenMutex("velmora-test-mutex");
    EXPECT_NE(found, nullptr);
    CloseHandle(found);
    CloseHandle(mutex);
    EXPECT_EQ(OpenMutex("velmora-test-mutex"), nullptr);
}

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
    EXPECT_EQ(WaitForObjects(both, 2, true, 0), WAIT_TIMEOUT);
    EXPECT_EQ(WaitForObjects(both, 2, false, 0), WAIT_OBJECT_0);
    SetEvent(b.get());
    EXPECT_EQ(WaitForObjects(both, 2, true, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForObjects(both, 0, false, 0), WAIT_FAILED);
}
