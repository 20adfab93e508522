/*
 * Tests SimpleTask, which runs the functions connected to its task() signal on another thread
 * while runAsynch keeps the caller waiting. It brings the worker's outcome back to the caller: any
 * exception the work throws is rethrown in the caller as a plain Error. A parameterised suite
 * covers four kinds of work: normal work, an InterruptedError, a standard exception and a thrown
 * int. For each it checks the message, the fatal flag and the code. Two further tests check the
 * worker's thread id, the dispatch of what the worker posts, and the order in which connected
 * functions run.
 */
#include <glibmm/main.h>
#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <thread>

#include "common/Error.h"
#include "platform/ThreadId.h"
#include "threads/SimpleTask.h"

namespace {

// One outcome case: the work to run, whether runAsynch must throw, and the message and fatal flag
// the rethrown Error must carry.
struct TaskCase {
    const char* name;
    std::function<void()> work;
    bool throws;
    const char* message;
    bool fatal;
};

class SimpleTaskOutcome : public testing::TestWithParam<TaskCase> {};

}  // namespace

// Non-throwing cases only need runAsynch to return. The InterruptedError handler comes first, so a
// subclass that survived the rethrow would be caught there and fail the test.
TEST_P(SimpleTaskOutcome, CarriesTheWorkersOutcomeBack) {
    const TaskCase& c = GetParam();
    Windows::SimpleTask task;
    task.task().connect(c.work);
    if (!c.throws) {
        EXPECT_NO_THROW(task.runAsynch());
        return;
    }
    try {
        task.runAsynch();
        FAIL() << "nothing thrown";
    } catch (const Brisvane::InterruptedError&) {
        FAIL() << "the subclass must not survive the thread change";
    } catch (const Brisvane::Error& e) {
        // The dynamic type must be exactly Error, so even an InterruptedError comes back as its
        // base type, keeping only its message and flag.
        EXPECT_EQ(typeid(e), typeid(Brisvane::Error));
        EXPECT_EQ(e.message(), c.message);
        EXPECT_EQ(e.isFatal(), c.fatal);
        EXPECT_EQ(e.code(), 0);
    }
}

// Per the cases: an InterruptedError keeps its message and stays non-fatal, a std::exception's
// what() text becomes a fatal message, and a thrown int gives the fixed unknown-exception text,
// also fatal. The code is 0 in every case.
INSTANTIATE_TEST_SUITE_P(
    Outcomes, SimpleTaskOutcome,
    testing::Values(
        TaskCase{"Normal", [] {}, false, "", false},
        TaskCase{"Interrupted", [] { throw Brisvane::InterruptedError("Interrupted"); }, true,
                 "Interrupted", false},
        TaskCase{"StandardException", [] { throw std::runtime_error("x"); }, true, "x", true},
        TaskCase{"Unknown", [] { throw 5; }, true, "An unknown exception has occurred", true}),
    [](const testing::TestParamInfo<TaskCase>& info) { return std::string(info.param.name); });

TEST(SimpleTask, RunsOnAnotherThreadWhileTheCallerKeepsDispatching) {
    Windows::SimpleTask task;
    // 0 means "not yet set". The worker must store a nonzero id that differs from the caller's.
    std::uint32_t workerId = 0;
    bool posted = false;
    task.task().connect([&] {
        workerId = Windows::GetCurrentThreadId();
        Glib::MainContext::get_default()->invoke([&] {
            posted = true;
            return false;
        });
        // The sleep keeps the worker busy after its post, so the caller's wait, still running, is
        // what must dispatch it.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    });
    task.runAsynch();
    EXPECT_NE(workerId, 0U);
    EXPECT_NE(workerId, Windows::GetCurrentThreadId());
    EXPECT_TRUE(posted) << "the caller's wait must dispatch what the worker posted";
}

TEST(SimpleTask, RunsEveryConnectedFunctionInOrder) {
    Windows::SimpleTask task;
    std::string order;
    // Two functions connected in this order must both run, in this order, within one runAsynch.
    task.task().connect([&] { order += "a"; });
    task.task().connect([&] { order += "b"; });
    task.runAsynch();
    EXPECT_EQ(order, "ab");
}
