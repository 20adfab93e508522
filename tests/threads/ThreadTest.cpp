/*
 * Tests the Thread base class through ScriptedThread, a subclass whose onStart hook and run body
 * each test sets, and which records every state change by name. A normal start goes through
 * StartRequested, Running and Idle, and the same thread can be started again once idle. A stop
 * requested in onStart skips run. The tests also cover: waitUntilDone called from the worker, with
 * a missing or closed handle, and with a bounded timeout; exceptions thrown by the work; a thread
 * that deletes itself; and a named registry mutex that exists while Thread objects do.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/Error.h"
#include "platform/KernelObjects.h"
#include "tests/support/LogCapture.h"
#include "threads/Thread.h"

using testing_support::LogCapture;
using Clock = std::chrono::steady_clock;

namespace {

// A thread whose work and hooks the test chooses; it records every state it passes.
class ScriptedThread : public Thread {
  public:
    // State changes come from the worker as well as the test thread, so _states is only touched
    // under _statesMutex.
    ScriptedThread() {
        _name = "scripted";
        state().changed.connect([this](Runnable::State& s) {
            const std::lock_guard<std::mutex> lock(_statesMutex);
            _states.emplace_back(s.name());
        });
    }
    // Stops the thread in the derived destructor, before the members that the work and hooks use
    // are destroyed.
    ~ScriptedThread() override { stop(); }

    std::function<void(ScriptedThread&)> work = [](ScriptedThread&) {};
    std::function<void(ScriptedThread&)> whenStarting = [](ScriptedThread&) {};
    // ran is atomic because run() sets it on the worker thread and the test reads it on its own
    // thread.
    std::atomic<bool> ran{false};
    std::atomic<bool> waitResult{true};

    // Returns a copy, so the caller can compare the list without holding the lock.
    std::vector<std::string> states() {
        const std::lock_guard<std::mutex> lock(_statesMutex);
        return _states;
    }
    void setAutoDestruct() { _autoDestruct = true; }
    // Marks the thread busy with the given handle and no worker behind it, the way a
    // broken bookkeeping would leave it; settle() makes it idle again.
    void pretendBusy(Windows::HANDLE handle) {
        // Writes the base class's handle and state directly, bypassing start(), so that no worker
        // exists behind them.
        _handle = handle;
        state() = State::Running;
    }
    void settle() {
        _handle = nullptr;
        state() = State::Idle;
    }

  protected:
    void onStart() override { whenStarting(*this); }
    void run() override {
        ran = true;
        work(*this);
    }

  private:
    std::mutex _statesMutex;
    std::vector<std::string> _states;
};

// Polls every 5 ms for up to 10 s and returns whether the thread reached Idle, so a hung thread
// fails an assertion instead of blocking the run.
bool WaitIdle(Thread& thread) {
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (!thread.isIdle() && Clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return thread.isIdle();
}

}  // namespace

TEST(ThreadTest, RunsTheWorkThroughTheStates) {
    ScriptedThread thread;
    int started = 0;
    int stopped = 0;
    thread.started.connect([&](Runnable&) { ++started; });
    thread.stopped.connect([&](Runnable&) { ++stopped; });
    ASSERT_TRUE(thread.start());
    EXPECT_TRUE(thread.waitUntilDone(Windows::INFINITE, true));
    EXPECT_TRUE(thread.ran);
    // A normal run passes exactly these three states in this order, and started and stopped each
    // fire once.
    EXPECT_EQ(thread.states(), (std::vector<std::string>{"StartRequested", "Running", "Idle"}));
    EXPECT_EQ(started, 1);
    EXPECT_EQ(stopped, 1);
    // A thread can be started again once idle.
    thread.ran = false;
    ASSERT_TRUE(thread.start());
    thread.waitUntilDone(Windows::INFINITE, false);
    EXPECT_TRUE(thread.ran);
}

TEST(ThreadTest, StopRequestedBeforeTheWorkEndsWithoutRunningIt) {
    ScriptedThread thread;
    // onStart runs before run(). A stop requested there leads through StopRequested and Stopping
    // to Idle, without Running.
    thread.whenStarting = [](ScriptedThread& self) { self.requestStop(); };
    ASSERT_TRUE(thread.start());
    thread.waitUntilDone(Windows::INFINITE, false);
    EXPECT_FALSE(thread.ran);
    EXPECT_EQ(thread.states(),
              (std::vector<std::string>{"StartRequested", "StopRequested", "Stopping", "Idle"}));
}

TEST(ThreadTest, RequestStopOnAnIdleThreadDoesNothing) {
    ScriptedThread thread;
    LogCapture log;
    // requestStop on an idle thread succeeds, leaves it idle and writes nothing to the log.
    EXPECT_TRUE(thread.requestStop());
    EXPECT_TRUE(thread.isIdle());
    EXPECT_EQ(log.messages(), "");
}

TEST(ThreadTest, WaitingFromInsideTheWorkFailsAtOnce) {
    LogCapture log;
    ScriptedThread thread;
    thread.work = [](ScriptedThread& self) {
        // From inside its own work, waitUntilDone must return false at once and log the
        // internal-thread message instead of waiting for its own end.
        self.waitResult = self.waitUntilDone(Windows::INFINITE, false);
    };
    ASSERT_TRUE(thread.start());
    ASSERT_TRUE(WaitIdle(thread));
    EXPECT_FALSE(thread.waitResult);
    EXPECT_NE(log.messages().find("Thread::waitUntilDone: (scripted) Called from the internal "
                                  "thread!\n"),
              std::string::npos);
}

TEST(ThreadTest, BusyThreadWithoutAUsableHandleIsReported) {
    // A closed handle no longer names a kernel object, so waiting on it fails.
    Windows::HANDLE const stale = Windows::CreateEvent(true, false);
    ASSERT_NE(stale, nullptr);
    Windows::CloseHandle(stale);
    const struct {
        const char* name;
        Windows::HANDLE handle;
        const char* report;
    } cases[] = {
        {"missing handle", nullptr, "[ Expression = _handle ]"},
        {"failed wait", stale, "[ Expression = _handle == NULL ]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        ScriptedThread thread;
        thread.pretendBusy(c.handle);
        // In both cases waitUntilDone still returns true, and it logs the failed assertion
        // followed by its closing "<<" line.
        EXPECT_TRUE(thread.waitUntilDone(Windows::INFINITE, false));
        // Clears the pretended busy state, so the destructor's stop() meets an idle thread.
        thread.settle();
        EXPECT_NE(log.messages().find(c.report), std::string::npos) << log.messages();
        EXPECT_NE(log.messages().find("Thread::waitUntilDone: (scripted) <<\n"), std::string::npos);
    }
}

TEST(ThreadTest, BoundedWaitReturnsTrueAndLeavesTheWorkRunning) {
    ScriptedThread thread;
    thread.work = [](ScriptedThread& self) {
        // The work loops on waitForSignal until a stop is requested, so it can only end through
        // stop().
        while (!self.isStopRequested()) {
            self.waitForSignal(Windows::INFINITE, false);
        }
    };
    ASSERT_TRUE(thread.start());
    const auto start = Clock::now();
    // A bounded 300 ms wait returns true even though the work is still running. The 0.29 s floor
    // allows for rounding.
    EXPECT_TRUE(thread.waitUntilDone(300, false));
    EXPECT_GE(std::chrono::duration<double>(Clock::now() - start).count(), 0.29);
    EXPECT_FALSE(thread.isIdle());
    thread.stop();  // the stop signal ends the work's wait
    EXPECT_TRUE(thread.isIdle());
}

TEST(ThreadTest, ExceptionFromTheWorkIsLoggedAndTheThreadGoesIdle) {
    LogCapture log;
    ScriptedThread thread;
    // An Error is logged with its message. The second run shows that a std::runtime_error is
    // logged as an unknown exception, without its text.
    thread.work = [](ScriptedThread&) { throw Brisvane::Error("broken"); };
    ASSERT_TRUE(thread.start());
    ASSERT_TRUE(WaitIdle(thread));
    // Lets the ended run finish completely before start() is called again.
    thread.waitUntilDone(Windows::INFINITE, false);
    EXPECT_NE(log.messages().find("Thread::runInternal: [scripted] Execution terminated by an "
                                  "exception: broken.\n"),
              std::string::npos);

    thread.work = [](ScriptedThread&) { throw std::runtime_error("odd"); };
    ASSERT_TRUE(thread.start());
    ASSERT_TRUE(WaitIdle(thread));
    EXPECT_NE(log.messages().find("Execution terminated by an unknown exception.\n"),
              std::string::npos);
}

namespace {
// Sets _autoDestruct so that the thread deletes itself after its run. The destructor raises the
// flag that the test polls.
class AutoDestructThread : public Thread {
  public:
    explicit AutoDestructThread(std::atomic<bool>& destroyed) : _destroyed(destroyed) {
        _name = "self-deleting";
        _autoDestruct = true;
    }
    ~AutoDestructThread() override { _destroyed = true; }

  private:
    std::atomic<bool>& _destroyed;
};
}  // namespace

TEST(ThreadTest, AutoDestructingThreadDeletesItself) {
    LogCapture log;
    std::atomic<bool> destroyed{false};
    // Created with new and never deleted by the test, so only the thread itself can run the
    // destructor.
    ASSERT_TRUE((new AutoDestructThread(destroyed))->start());
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (!destroyed && Clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(destroyed);
    EXPECT_NE(log.messages().find("Thread::runInternal: [self-deleting] Auto-destructing "
                                  "thread.\n"),
              std::string::npos);
}

TEST(ThreadTest, RegistryMutexExistsExactlyWhileAThreadExists) {
    const std::string name = Thread::registryMutexName();
    // Opens the mutex by name, closes it again at once, and reports only whether the open
    // succeeded.
    auto registryExists = [&] {
        Windows::HANDLE const handle = Windows::OpenMutex(name);
        Windows::CloseHandle(handle);
        return handle != nullptr;
    };
    // No Thread exists yet, so the mutex must be absent. The nesting checks that it survives the
    // second thread's destruction and is gone only after the last one.
    EXPECT_FALSE(registryExists());
    {
        ScriptedThread first;
        EXPECT_TRUE(registryExists());
        {
            ScriptedThread second;
            EXPECT_TRUE(registryExists());
        }
        EXPECT_TRUE(registryExists());
    }
    EXPECT_FALSE(registryExists());
}
