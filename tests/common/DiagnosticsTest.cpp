/*
 * Checks the diagnostics helpers through the log text they write: a LogCapture collects what is
 * logged while it lives, and each test compares that text. It covers how Brisvane::Error renders
 * and resets, and how TRACE and TRACEW cut long text and write wide text as UTF-8. It checks that
 * a failed ASSERT or VERIFY reports and lets execution go on, and what IGNORE_ERRORS logs and
 * swallows. It also covers how TRANSLATE_EXCEPTIONS turns other exceptions into a fatal
 * Brisvane::Error, and which text windowsErrorMessage gives for a code.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "common/Error.h"
#include "common/Trace.h"
#include "common/TranslateExceptions.h"
#include "common/WindowsErrorMessage.h"
#include "tests/support/LogCapture.h"

using testing_support::LogCapture;

namespace {

// The search resumes one byte past each match, so overlapping matches count: "aa" occurs twice in
// "aaa".
int CountOf(const std::string& text, const std::string& piece) {
    int count = 0;
    for (auto at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) {
        ++count;
    }
    return count;
}

}  // namespace

TEST(ErrorTest, TraceRendersCodeFatalFlagAndMessage) {
    LogCapture log;
    // Each trace line is name{code, fatal or not fatal} [message]; a bare message gives code 0 and
    // not fatal, while ("m", true, 7) shows the argument order message, fatal flag, code.
    Brisvane::Error("Unable to read the file").trace("Upload");
    Brisvane::Error("m", true, 7).trace("X");
    EXPECT_EQ(log.messages(), "Upload{0, not fatal} [Unable to read the file]\nX{7, fatal} [m]\n");
}

TEST(ErrorTest, ResetClearsAllFields) {
    Brisvane::TimeoutError error("Timeout", true, 28);
    error.reset();
    EXPECT_EQ(error.message(), "");
    EXPECT_FALSE(error.isFatal());
    EXPECT_EQ(error.code(), 0);
}

// The cut keeps the first 4095 characters and adds no newline.
TEST(TraceTest, LongTextIsCutTo4095Characters) {
    LogCapture log;
    const std::string text(5000, 'x');
    TRACE("%s", text.c_str());
    EXPECT_EQ(log.messages(), std::string(4095, 'x'));
}

TEST(TraceTest, WideTextIsWrittenAsUtf8AndCut) {
    LogCapture log;
    // %ls takes a wide string, and the output holds the UTF-8 bytes of each character.
    TRACEW(L"gr\u00fc\u00df %ls %d\n", L"\u20ac", 5);
    EXPECT_EQ(log.messages(), "gr\xc3\xbc\xc3\x9f \xe2\x82\xac 5\n");

    // A second capture made here sees only what is logged after it, so the long text is checked
    // alone.
    LogCapture longLog;
    const std::wstring text(5000, L'y');
    TRACEW(L"%ls", text.c_str());
    EXPECT_EQ(longLog.messages(), std::string(4095, 'y'));
}

TEST(TraceTest, FailedAssertReportsAndExecutionContinues) {
    LogCapture log;
    int reached = 0;
    // Taken one line above the ASSERT so it equals that line's number; the failing VERIFY sits
    // three lines below, at line + 3.
    const int line = __LINE__ + 1;
    ASSERT(reached == 1);
    reached = 2;
    // A VERIFY whose condition holds logs nothing; only the false one is reported, and neither
    // stops the test.
    VERIFY(reached == 2);
    VERIFY(reached == 3);
    EXPECT_EQ(reached, 2);
    const std::string expected = "**** ASSERT FAILED **** [ File " + std::string(__FILE__) +
                                 ", Line " + std::to_string(line) +
                                 " ]\n\t[ Expression = reached == 1 ]\n"
                                 "**** VERIFY FAILED **** [ File " +
                                 std::string(__FILE__) + ", Line " + std::to_string(line + 3) +
                                 " ]\n\t[ Expression = reached == 3 ]\n";
    EXPECT_EQ(log.messages(), expected);
}

// A Brisvane::Error logs "<expression> failed: [<message>] (ignored)." followed by an assert-style
// report; any other throw, here an int, logs only the report.
TEST(TraceTest, IgnoreErrorsLogsBrisvaneErrorsAndSwallowsEverything) {
    LogCapture log;
    auto boom = [] { throw Brisvane::Error("boom"); };
    auto throwInt = [] { throw 42; };
    IGNORE_ERRORS(boom());
    const std::string afterError = log.messages();
    EXPECT_EQ(afterError.rfind("boom() failed: [boom] (ignored).\n", 0), 0U) << afterError;
    EXPECT_NE(afterError.find("[ Expression = \"boom()\" ]\n"), std::string::npos);

    IGNORE_ERRORS(throwInt());
    // Skips the text already logged for the first call, so only the int case is examined.
    const std::string afterInt = log.messages().substr(afterError.size());
    EXPECT_EQ(afterInt.find("failed: ["), std::string::npos);
    EXPECT_NE(afterInt.find("**** ASSERT FAILED ****"), std::string::npos);
    EXPECT_NE(afterInt.find("[ Expression = \"throwInt()\" ]"), std::string::npos);
}

// A std::exception is rethrown as a fatal Brisvane::Error carrying its what() text and code 0,
// after an assert-style report of the catch.
TEST(TranslateExceptionsTest, StandardExceptionBecomesFatalErrorWithItsText) {
    LogCapture log;
    try {
        TRANSLATE_EXCEPTIONS(throw std::runtime_error("x"));
        FAIL() << "nothing thrown";
    } catch (const Brisvane::Error& e) {
        EXPECT_EQ(e.message(), "x");
        EXPECT_TRUE(e.isFatal());
        EXPECT_EQ(e.code(), 0);
    }
    const std::string text = log.messages();
    EXPECT_NE(text.find("Caught std::exception @ {"), std::string::npos);
    EXPECT_NE(text.find("[ Expression = \"Caught std::exception!\" ]"), std::string::npos);
}

TEST(TranslateExceptionsTest, UnknownExceptionBecomesFatalError) {
    LogCapture log;
    try {
        TRANSLATE_EXCEPTIONS(throw 3.5);
        FAIL() << "nothing thrown";
    } catch (const Brisvane::Error& e) {
        EXPECT_EQ(e.message(), "An unknown exception has occurred");
        EXPECT_TRUE(e.isFatal());
    }
    // The unknown exception must be reported exactly once.
    EXPECT_EQ(CountOf(log.messages(), "Caught unknown exception @ {"), 1);
    EXPECT_NE(log.messages().find("\"Caught an unknown exception!\""), std::string::npos);
}

// A Brisvane error keeps its own derived type and fatal flag and logs nothing; the function form
// returns the callable's value, here 7.
TEST(TranslateExceptionsTest, BrisvaneErrorsPassUnchangedAndValuesReturn) {
    LogCapture log;
    try {
        TRANSLATE_EXCEPTIONS(throw Brisvane::InterruptedError("Interrupted"));
        FAIL() << "nothing thrown";
    } catch (const Brisvane::InterruptedError& e) {
        EXPECT_EQ(e.message(), "Interrupted");
        EXPECT_FALSE(e.isFatal());
    }
    EXPECT_EQ(log.messages(), "");
    EXPECT_EQ(Brisvane::TranslateExceptions(__FILE__, __LINE__, [] { return 7; }), 7);
}

// One lookup: the code, whether the program's own texts are consulted, whether an unknown code
// yields an empty string instead of a fallback, and the text expected.
struct MessageCase {
    std::uint32_t code;
    bool useOwnTexts;
    bool emptyIfUnknown;
    const char* expected;
};

class WindowsErrorMessageTest : public testing::TestWithParam<MessageCase> {};

TEST_P(WindowsErrorMessageTest, GivesTheExpectedText) {
    const MessageCase& c = GetParam();
    EXPECT_EQ(windowsErrorMessage(c.code, c.useOwnTexts, c.emptyIfUnknown), c.expected);
}

// The same code can give different texts with and without own texts, as 193 does. A code known
// only to the own texts falls back to "Unknown error (0x...)" in lowercase hex when they are off.
// emptyIfUnknown turns that fallback into an empty string.
INSTANTIATE_TEST_SUITE_P(
    Codes, WindowsErrorMessageTest,
    testing::Values(
        MessageCase{.code = 193,
                    .useOwnTexts = true,
                    .emptyIfUnknown = false,
                    .expected = "Not a valid Win32 application"},
        MessageCase{.code = 193,
                    .useOwnTexts = false,
                    .emptyIfUnknown = false,
                    .expected = "The file is not a valid application"},
        MessageCase{.code = 190,
                    .useOwnTexts = true,
                    .emptyIfUnknown = false,
                    .expected = "The operating system cannot run the application"},
        MessageCase{.code = 0x80030050,
                    .useOwnTexts = true,
                    .emptyIfUnknown = false,
                    .expected = "The file already exists"},
        MessageCase{.code = 2,
                    .useOwnTexts = true,
                    .emptyIfUnknown = false,
                    .expected = "The system cannot find the file specified"},
        MessageCase{.code = 5,
                    .useOwnTexts = false,
                    .emptyIfUnknown = false,
                    .expected = "Access is denied"},
        MessageCase{.code = 317,
                    .useOwnTexts = true,
                    .emptyIfUnknown = false,
                    .expected = "The system cannot find the message text in the message file"},
        MessageCase{.code = 0xDEAD,
                    .useOwnTexts = true,
                    .emptyIfUnknown = false,
                    .expected = "Unknown error (0xdead)"},
        MessageCase{.code = 0xDEAD, .useOwnTexts = true, .emptyIfUnknown = true, .expected = ""},
        MessageCase{.code = 0x80030050,
                    .useOwnTexts = false,
                    .emptyIfUnknown = false,
                    .expected = "Unknown error (0x80030050)"}));
