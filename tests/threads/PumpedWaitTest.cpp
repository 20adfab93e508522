/*
 * Tests the pumping waits: WaitForSingleObject and WaitForSingleObjects block on handles while
 * they dispatch the GLib default main context, and DrainMessageQueue and RunMessageLoop deal with
 * queued messages and the quit code. Each test queues idle sources, posts from worker threads or
 * calls PostQuitMessage. It then checks return values, how many callbacks ran and what LogCapture
 * recorded. The fixture's TearDown empties the default context, so sources a test leaves behind
 * cannot fire inside the next test. The last test checks that SingleLock holds a Mutex from
 * construction until destruction.
 */
#include <glibmm/main.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "tests/support/LogCapture.h"
#include "threads/PumpedWaits.h"
#include "threads/SyncObjects.h"

using namespace Windows;
using Clock = std::chrono::steady_clock;

namespace {

// Elapsed time in seconds as a double, for example 1.5 after a 1500 ms wait. It uses the steady
// clock, so changes to the system clock cannot skew the measurement.
double SecondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Removes whatever a test left in the main context.
class PumpedWaitTest : public testing::Test {
  protected:
    void TearDown() override {
        // iteration(false) never blocks and returns true only when it dispatched something, so the
        // loop ends on the first pass that finds nothing ready.
        while (Glib::MainContext::get_default()->iteration(false)) {
        }
    }
};

}  // namespace

TEST_F(PumpedWaitTest, NullHandleIsReportedAndFails) {
    // The capture must hold the assertion report that names IsValidHandle(h), and the wait must
    // return false.
    testing_support::LogCapture log;
    EXPECT_FALSE(WaitForSingleObject(nullptr, INFINITE));
    EXPECT_NE(log.messages().find("[ Expression = IsValidHandle(h) ]"), std::string::npos);
}

TEST_F(PumpedWaitTest, ZeroTimeoutPollsOnceAndSignalledObjectDispatchesNothing) {
    int dispatched = 0;
    // This idle callback is ready at once. A signalled event with a zero timeout must return true
    // without running it, so a wait that is already satisfied pumps nothing.
    Glib::signal_idle().connect_once([&] { ++dispatched; });
    Event event(true, true);
    EXPECT_TRUE(WaitForSingleObject(event.handle(), 0));
    EXPECT_EQ(dispatched, 0);

    // A default-constructed event is unsignalled, so the zero-timeout poll returns false.
    Event unsignalled;
    EXPECT_FALSE(WaitForSingleObject(unsignalled.handle(), 0));
}

TEST_F(PumpedWaitTest, FloodOfMessagesDoesNotStretchTheTimeout) {
    int dispatched = 0;
    // A source that is always ready: every pass of the pump finds more messages.
    sigc::connection flood = Glib::signal_idle().connect([&] {
        ++dispatched;
        return true;
    });
    // Nothing ever sets this event, so the wait can end only through its 1500 ms timeout.
    Event never;
    const auto start = Clock::now();
    EXPECT_FALSE(WaitForSingleObject(never.handle(), 1500));
    const double elapsed = SecondsSince(start);
    flood.disconnect();
    // The bounds allow a little rounding below 1.5 s and scheduling slack up to 4 s. More than 100
    // dispatches shows that the pump kept running through the whole wait rather than once.
    EXPECT_GE(elapsed, 1.49);
    EXPECT_LT(elapsed, 4.0);
    EXPECT_GT(dispatched, 100);
}

TEST_F(PumpedWaitTest, WakesWhenSignalledAndRunsWhatWorkersPost) {
    Event done;
    bool postedRan = false;
    // The worker posts to the main context after 50 ms and sets the event 50 ms later, so the post
    // arrives while the test thread is blocked in the wait.
    std::thread worker([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        Glib::MainContext::get_default()->invoke([&] {
            postedRan = true;  // runs on the waiting thread, inside the wait
            return false;
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        done.set();
    });
    testing_support::LogCapture log;
    EXPECT_TRUE(WaitForSingleObject(done.handle(), INFINITE));
    worker.join();
    EXPECT_TRUE(postedRan);
    const std::string text = log.messages();
    // At least one "Processed" count line must be logged, and no line may report zero, because the
    // posted callback had to be dispatched.
    EXPECT_NE(text.find("WaitForSingleObject: Processed ["), std::string::npos) << text;
    EXPECT_EQ(text.find("WaitForSingleObject: Processed [0]"), std::string::npos) << text;
}

TEST_F(PumpedWaitTest, QuitMetWhileDrainingIsPostedAgainAndTheWaitGoesOn) {
    Event done;
    // The quit is posted before the wait starts, so the wait's draining meets it before the worker
    // sets the event after about 100 ms.
    PostQuitMessage(7);
    std::thread worker([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        done.set();
    });
    EXPECT_TRUE(WaitForSingleObject(done.handle(), 5000));
    worker.join();
    // The quit is queued again for the loop that owns it, which ends at once with its code.
    EXPECT_EQ(RunMessageLoop(), 7);
}

TEST_F(PumpedWaitTest, DrainReportsTheQuitMessage) {
    int before = 0;
    // GLib dispatches smaller priority numbers first, so this source is ahead of the quit and runs
    // before the drain stops.
    Glib::signal_idle().connect_once([&] { ++before; }, Glib::PRIORITY_HIGH - 10);
    PostQuitMessage(3);
    // When the drain meets the quit it returns -1 instead of a count. RunMessageLoop still finds
    // the quit afterwards and returns its code 3.
    EXPECT_EQ(DrainMessageQueue(10, true, true), -1);
    EXPECT_EQ(before, 1);
    EXPECT_EQ(RunMessageLoop(), 3);
}

TEST_F(PumpedWaitTest, DrainStopsAtMaxCount) {
    // One pass of the main context dispatches the ready sources of its best priority, so each
    // source gets a priority of its own to count as one message.
    int dispatched = 0;
    // Builds 25 one-shot sources at priorities DEFAULT_IDLE + 0 through DEFAULT_IDLE + 24.
    for (int i = 0; i < 25; ++i) {
        Glib::signal_idle().connect_once([&] { ++dispatched; }, Glib::PRIORITY_DEFAULT_IDLE + i);
    }
    // Trace: a maximum of 10 dispatches the ten best priorities and returns 10. A maximum of -1
    // sets no limit and takes the other 15. A third drain finds nothing and returns 0.
    EXPECT_EQ(DrainMessageQueue(10, true, true), 10);
    EXPECT_EQ(dispatched, 10);
    EXPECT_EQ(DrainMessageQueue(-1, true, true), 15);
    EXPECT_EQ(dispatched, 25);
    EXPECT_EQ(DrainMessageQueue(-1, true, true), 0);
}

TEST_F(PumpedWaitTest, MultipleObjectsGiveTheSignalledIndexOrTimeout) {
    Event a;
    Event b;
    // b sits at index 1 of the array, so its signal after 30 ms makes the wait return 1.
    const HANDLE both[] = {a.handle(), b.handle()};
    std::thread worker([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        b.set();
    });
    EXPECT_EQ(WaitForSingleObjects(both, 2, false, 5000, 0), 1);
    worker.join();
    // The second wait must run its 20 ms and return 258, the timeout result, so b no longer counts
    // as signalled after the first wait.
    EXPECT_EQ(WaitForSingleObjects(both, 2, false, 20, 0), 258);
    // A count of zero and an array that holds a null handle are both rejected with -1.
    EXPECT_EQ(WaitForSingleObjects(both, 0, false, 20, 0), -1);
    const HANDLE bad[] = {a.handle(), nullptr};
    EXPECT_EQ(WaitForSingleObjects(bad, 2, false, 20, 0), -1);
}

TEST_F(PumpedWaitTest, SingleLockHoldsFromConstructionAndReleasesOnDestruction) {
    Mutex mutex;
    // Tries the mutex from a fresh thread with a zero timeout and reports whether that thread got
    // it. The lock on that thread is released when the lambda's scope ends.
    auto otherThreadGets = [&] {
        bool got = false;
        std::thread([&] {
            SingleLock lock(&mutex, false, false);
            got = lock.Lock(0);
        }).join();
        return got;
    };
    {
        // With these constructor arguments the lock is held at once. A second Lock(0) on the lock
        // that is already held must also report success.
        SingleLock lock(&mutex, true, true);
        EXPECT_TRUE(lock.IsLocked());
        EXPECT_TRUE(lock.Lock(0));
        EXPECT_FALSE(otherThreadGets());
    }
    // The destructor released the mutex at the end of the scope, so another thread can now take
    // it.
    EXPECT_TRUE(otherThreadGets());
}
