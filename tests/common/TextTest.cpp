/*
 * Tests for small shared helpers: text replacement, case-insensitive search, number and date
 * formatting, trimming, color scaling, placeholder expansion of the application name, timers and
 * scope-exit ownership guards. The replacement and search suites are tables of cases, each run
 * through one test body. The timer tests use real sleeps, so they check only lower bounds,
 * orderings and values frozen by stop.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <string>
#include <thread>

#include "common/ApplicationName.h"
#include "common/Sentry.h"
#include "common/Text.h"
#include "common/Timer.h"
#include "tests/support/LogCapture.h"

struct ReplaceCase {
    std::string text;
    std::string find;
    std::string replacement;
    std::string expected;
    // The number of replacements ReplaceAll must return.
    int count;
};

class ReplaceAllTest : public testing::TestWithParam<ReplaceCase> {};

TEST_P(ReplaceAllTest, ReplacesLeftToRightWithoutRescanning) {
    const ReplaceCase& c = GetParam();
    std::string text = c.text;
    EXPECT_EQ(ReplaceAll(text, c.find, c.replacement), c.count);
    EXPECT_EQ(text, c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, ReplaceAllTest,
                         testing::Values(ReplaceCase{"aaa", "a", "aa", "aaaaaa", 3},
                                         ReplaceCase{"a-b-c", "-", "", "abc", 2},
                                         ReplaceCase{"abcabc", "bc", "X", "aXaX", 2},
                                         ReplaceCase{"none", "x", "y", "none", 0},
                                         ReplaceCase{"aaaa", "aa", "b", "bb", 2},
                                         ReplaceCase{"abc", "", "z", "abc", 0}));

struct FindCase {
    std::string text;
    std::string pattern;
    std::string::size_type expected;
};

class FindNoCaseTest : public testing::TestWithParam<FindCase> {};

TEST_P(FindNoCaseTest, FoldsOnlyAsciiLetters) {
    EXPECT_EQ(FindNoCase(GetParam().text, GetParam().pattern), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FindNoCaseTest,
    testing::Values(FindCase{"{\"error_summary\": \"PATH/NOT_FOUND/..\"}", "path/not_found/", 19},
                    FindCase{"abc", "", 0}, FindCase{"", "", std::string::npos},
                    FindCase{"", "a", std::string::npos}, FindCase{"ab", "abc", std::string::npos},
                    FindCase{"\xc3\x9c", "\xc3\xbc", std::string::npos}, FindCase{"x[Y]", "[y]", 1},
                    FindCase{"@", "`", std::string::npos}));

TEST(TextHelpers, FormatDoubleUsesTheGivenDecimals) {
    EXPECT_EQ(FormatDouble(3.14159, 2), "3.14");
    EXPECT_EQ(FormatDouble(3.14159, 3), "3.142");
    // 2.5 at zero decimals gives "2", not "3", and −0.004 keeps its minus sign as "-0.00".
    EXPECT_EQ(FormatDouble(2.5, 0), "2");
    EXPECT_EQ(FormatDouble(-0.004, 2), "-0.00");
}

TEST(TextHelpers, NumericDateAndTime) {
    // A time of −1 gives an empty string.
    EXPECT_EQ(GetNumericDateAndTimeString(-1), "");
    std::tm local{};
    local.tm_year = 2017 - 1900;
    // tm_mon counts from 0, so 7 is August; tm_isdst of −1 lets mktime decide daylight saving, so
    // the same local time comes back.
    local.tm_mon = 7;
    local.tm_mday = 1;
    local.tm_hour = 14;
    local.tm_min = 5;
    local.tm_sec = 12;
    local.tm_isdst = -1;
    EXPECT_EQ(GetNumericDateAndTimeString(std::mktime(&local)), "2017/08/01 14:05:12");
    EXPECT_FALSE(GetDateAndTimeString().empty());
}

TEST(TextHelpers, TrimAndCase) {
    EXPECT_EQ(Trim("  \t a b \n"), "a b");
    EXPECT_EQ(Trim(" \t\n "), "");
    EXPECT_EQ(Trim(static_cast<const char*>(nullptr)), "");
    EXPECT_EQ(ToLower("MiXeD 1"), "mixed 1");
    EXPECT_EQ(ToUpper("MiXeD 1"), "MIXED 1");
}

TEST(TextHelpers, ScaleColorScalesEachChannelAndClearsTheTopByte) {
    // At 50 each low byte halves, 0x80 to 0x40, 0x40 to 0x20 and 0x20 to 0x10, and the top byte is
    // cleared; at 250, 0x80 is 128 × 2.5 = 320, which keeps 64, 0x40.
    EXPECT_EQ(ScaleColor(0xFF804020, 50.0F), 0x00402010U);
    EXPECT_EQ(ScaleColor(0x00FFFFFF, 100.0F), 0x00FFFFFFU);
    EXPECT_EQ(ScaleColor(0x00808080, 250.0F), 0x00404040U);  // 320 keeps its low 8 bits
}

TEST(ApplicationName, ExpandsEveryPlaceholder) {
    SetApplicationName("Velmora");
    EXPECT_EQ(ExpandApplicationName("Welcome to %APP!"), "Welcome to Velmora!");
    EXPECT_EQ(ExpandApplicationName("%APP and %APP"), "Velmora and Velmora");
    EXPECT_EQ(ExpandApplicationName("ends in %AP"), "ends in %AP");
    // The first '%' stays, "%APP" is replaced and the trailing 'P' is kept; an incomplete "%AP" is
    // left as it is.
    EXPECT_EQ(ExpandApplicationName("%%APPP"), "%VelmoraP");
    // A null name keeps the previous one; an empty name expands to nothing.
    SetApplicationName(nullptr);
    EXPECT_EQ(GetApplicationName(), "Velmora");
    SetApplicationName("");
    EXPECT_EQ(ExpandApplicationName("[%APP]"), "[]");
}

TEST(Timers, StoppedTimerKeepsItsElapsedTime) {
    // The true argument starts the timer at once.
    Brisvane::Timer timer(true);
    EXPECT_TRUE(timer.isRunning());
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    const double stopped = timer.stop();
    EXPECT_FALSE(timer.isRunning());
    EXPECT_GE(stopped, 0.029);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    // Once stopped, elapsed and a second stop both return the stopped value, despite the further
    // sleep.
    EXPECT_DOUBLE_EQ(timer.elapsed(), stopped);
    EXPECT_DOUBLE_EQ(timer.stop(), stopped);
    timer.reset();
    EXPECT_DOUBLE_EQ(timer.elapsed(), 0.0);
}

TEST(Timers, StopwatchAccumulates) {
    Brisvane::Stopwatch watch;
    watch.start();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const double first = watch.stop();
    watch.start();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // The second interval adds to the first, so the total grows.
    EXPECT_GT(watch.stop(), first);
    watch.clear();
    EXPECT_DOUBLE_EQ(watch.total(), 0.0);
}

TEST(Timers, ProfilingTimerTracesAtTheThreshold) {
    testing_support::LogCapture log;
    { const Brisvane::ProfilingTimer quiet("Quiet: ", false, 60.0); }
    { const Brisvane::ProfilingTimer loud("Loud: ", true, 0.0); }
    const std::string text = log.messages();
    EXPECT_EQ(text.find("Quiet: "), std::string::npos);
    EXPECT_EQ(text.rfind("Loud: Started.\nLoud: Elapsed time: 0.0", 0), 0U) << text;
}

namespace {
// Adds one to the shared counter when destroyed, so the test can count deletions.
struct Counted {
    explicit Counted(int& deletions) : _deletions(deletions) {}
    ~Counted() { ++_deletions; }
    int& _deletions;
};
}  // namespace

TEST(Sentries, FreeOnScopeExitUnlessDetached) {
    int deletions = 0;
    { const Brisvane::MemorySentry<Counted> guard(new Counted(deletions)); }
    EXPECT_EQ(deletions, 1);
    Counted* kept = nullptr;
    {
        Brisvane::MemorySentry<Counted> guard(new Counted(deletions));
        kept = guard.detach();
    }
    EXPECT_EQ(deletions, 1);
    delete kept;
    int custom = 0;
    {
        const Brisvane::MemorySentry<Counted> guard(new Counted(deletions), [&](Counted* p) {
            ++custom;
            delete p;
        });
    }
    EXPECT_EQ(custom, 1);
    {
        Brisvane::ptr_vector<Counted> owned;
        owned.push_back(new Counted(deletions));
        owned.push_back(new Counted(deletions));
    }
    EXPECT_EQ(deletions, 5);
}
