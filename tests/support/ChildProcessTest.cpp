// The tests' child-process helper on small system programs: what it passes in, what it
// reports, and that a program that hangs or ends early cannot hold a test up.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "tests/support/ChildProcess.h"

using namespace testing_support;
using namespace std::chrono_literals;

namespace {

// One program: its shell script and the status wait() should report.
struct ExitCase {
    const char* name;
    const char* script;
    int status;
};

class ChildProcessExitTest : public testing::TestWithParam<ExitCase> {};

TEST_P(ChildProcessExitTest, WaitGivesTheExitStatusOrMinusOneAfterASignal) {
    ChildProcess child({"/bin/sh", "-c", GetParam().script}, {});
    EXPECT_EQ(child.wait(), GetParam().status);
    EXPECT_FALSE(child.running());
    // The second wait() returns the status kept by the first, with no process left to reap.
    EXPECT_EQ(child.wait(), GetParam().status) << "a second wait repeats the first";
}

// "kill -TERM $$" makes the shell signal itself, so it ends by a signal and reports -1.
INSTANTIATE_TEST_SUITE_P(Programs, ChildProcessExitTest,
                         testing::Values(ExitCase{"Success", "exit 0", 0},
                                         ExitCase{"Failure", "exit 3", 3},
                                         ExitCase{"Signal", "kill -TERM $$", -1}),
                         [](const testing::TestParamInfo<ExitCase>& info) {
                             return std::string(info.param.name);
                         });

TEST(ChildProcess, ExtraVariablesAreSetOverTheTestsEnvironment) {
    ChildProcess child({"/bin/sh", "-c", "printf '%s|%s' \"$VELMORA_CHILD_TEST\" \"$PATH\""},
                       {{"VELMORA_CHILD_TEST", "given"}});
    ASSERT_EQ(child.wait(), 0);
    // The test's own PATH reaches the child unchanged, next to the added variable.
    EXPECT_EQ(child.output(), std::string("given|") + std::getenv("PATH"));
}

TEST(ChildProcess, OutputAndErrorsAreKeptApart) {
    ChildProcess child({"/bin/sh", "-c", "echo out; echo err >&2"}, {});
    ASSERT_EQ(child.wait(), 0);
    EXPECT_EQ(child.output(), "out\n");
    EXPECT_EQ(child.errors(), "err\n");
}

TEST(ChildProcess, APipedInputIsTypedIntoAndClosed) {
    // cat echoes its input, so typed text shows in its output while it keeps running.
    ChildProcess child({"/bin/cat"}, {}, ChildInput::Pipe);
    child.type("first line\n");
    EXPECT_TRUE(child.waitForOutput("first line\n"));
    EXPECT_TRUE(child.running()) << "cat waits for more until its input ends";
    // Closing the pipe ends cat's input and it exits with 0; typing after that throws because the
    // write end is gone.
    child.closeInput();
    EXPECT_EQ(child.wait(5s), 0);
    EXPECT_THROW(child.type("too late\n"), std::runtime_error);
}

TEST(ChildProcess, WaitingForOutputEndsWhenTheProgramEndsWithoutIt) {
    ChildProcess child({"/bin/sh", "-c", "echo something else"}, {});
    const auto start = std::chrono::steady_clock::now();
    // The program ends at once, so false comes back long before the 30 s limit.
    EXPECT_FALSE(child.waitForOutput("never written", 30s));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    // The output file outlives the process, so text written before the end is still found.
    EXPECT_TRUE(child.waitForOutput("something else")) << "written before the end still counts";
}

TEST(ChildProcess, AProgramThatHangsIsKilledAtTheLimit) {
    ChildProcess child({"/bin/sleep", "60"}, {});
    const auto start = std::chrono::steady_clock::now();
    // The 200 ms limit kills sleep long before its 60 s are up.
    EXPECT_EQ(child.wait(200ms), -1);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    EXPECT_FALSE(child.running());
    // After the kill nothing runs, so the wait for output gives false without using its limit.
    EXPECT_FALSE(child.waitForOutput("anything", 100ms));
}

TEST(ChildProcess, StopSendsTheSignalAndKillsAProgramThatIgnoresIt) {
    // Each says "ready" once its trap is set: before that, TERM would end it by the signal.
    ChildProcess polite(
        {"/bin/sh", "-c", "trap 'exit 7' TERM; echo ready; while :; do sleep 0.05; done"}, {});
    ASSERT_TRUE(polite.waitForOutput("ready\n"));
    // The trap exits with 7, so stop() returns 7 rather than -1.
    EXPECT_EQ(polite.stop(SIGTERM, 10s), 7);

    ChildProcess stubborn(
        {"/bin/sh", "-c", "trap '' TERM; echo ready; while :; do sleep 0.05; done"}, {});
    ASSERT_TRUE(stubborn.waitForOutput("ready\n"));
    const auto start = std::chrono::steady_clock::now();
    // TERM is ignored, so stop() kills after 300 ms and returns -1.
    EXPECT_EQ(stubborn.stop(SIGTERM, 300ms), -1);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
}

TEST(ChildProcess, AProgramThatCannotStartThrows) {
    EXPECT_THROW(ChildProcess({"/nonexistent/program"}, {}), std::runtime_error);
    // With a pipe, the failed start must still throw after making the pipe.
    EXPECT_THROW(ChildProcess({"/nonexistent/program"}, {}, ChildInput::Pipe), std::runtime_error);
}

}  // namespace
