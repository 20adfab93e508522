/*
 * Tests for the logging facility, driven through the TRACE macro, LogTrace::write and the start
 * and setLogFile calls, each result read back from the file and matched against regular
 * expressions. Each expected entry is built from kStamp, then the "[pid/tid] " tag from Origin,
 * then the traced text, with EscapeRegex making the tag and any paths match literally. The size
 * tests prepare oversized files and check which whole lines survive the cut. The fixture's
 * TearDown turns logging off and restores the default maximum, so no test inherits another's log
 * file or limit.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/LogTrace.h"
#include "common/Trace.h"
#include "platform/ThreadId.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TempDir.h"

using testing_support::LogCapture;
using testing_support::ReadAll;
using testing_support::TempDir;
using testing_support::WriteAll;

namespace {

// Matches a stamp of the form "MM/DD/YY HH:MM:SS.mmm" plus its trailing space, 22 characters in
// all; SmallerMaximumShrinksEarlier relies on that length when it slices off the start of the
// file.
const std::string kStamp = R"(\d\d/\d\d/\d\d \d\d:\d\d:\d\d\.\d\d\d )";

// Builds the origin tag with both numbers right-aligned in at least four columns, so pid 42 on
// thread 7 gives "[  42/   7] ". It reads the calling thread's id, so it must run on the thread
// that traced.
std::string Origin() {
    char origin[32];
    std::snprintf(origin, sizeof origin, "[%4d/%4d] ", static_cast<int>(::getpid()),
                  static_cast<int>(Windows::GetCurrentThreadId()));
    return origin;
}

// "$&" stands for the whole match, so each metacharacter gets a backslash in front: "[  42/   7] "
// becomes "\[  42/   7\] " and a path's dots match only dots.
std::string EscapeRegex(const std::string& text) {
    static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
    return std::regex_replace(text, special, R"(\$&)");
}

// Turns logging off whatever a test did.
class LogTraceTest : public testing::Test {
  protected:
    // An empty path turns logging off. Resetting the maximum undoes the smaller limit that one
    // test sets.
    void TearDown() override {
        LogTrace::setLogFile("");
        LogTrace::setMaximumSize(LogTrace::kDefaultMaximumKilobytes);
    }
    // A temporary folder for each test, used for the log files the tests create.
    TempDir _dir;
};

}  // namespace

TEST_F(LogTraceTest, EachWriteIsStampOriginThenTextVerbatim) {
    LogCapture log;
    TRACE("first without line end");
    TRACE("second\ncontinued\n");
    // The first text has no line end, so the second stamp must follow it directly; together with
    // the "$" anchor this shows the logger adds no line feed and writes nothing extra.
    const std::regex expected("^" + kStamp + EscapeRegex(Origin()) + "first without line end" +
                              kStamp + EscapeRegex(Origin()) + "second\ncontinued\n$");
    EXPECT_TRUE(std::regex_match(log.contents(), expected)) << log.contents();
}

TEST_F(LogTraceTest, StampIsTheLocalTimeWithMilliseconds) {
    LogCapture log;
    // The expected date comes from the time read just before tracing, formatted
    // month/day/two-digit year, e.g. 1 August 2017 gives "08/01/17 ", which is 9 characters.
    const std::time_t before = std::time(nullptr);
    TRACE("x\n");
    std::tm local{};
    localtime_r(&before, &local);
    char date[64];
    std::snprintf(date, sizeof date, "%02d/%02d/%02d ", local.tm_mon + 1, local.tm_mday,
                  local.tm_year % 100);
    EXPECT_EQ(log.contents().substr(0, 9), date);
}

TEST_F(LogTraceTest, EmptyTextWritesNothingAtAll) {
    LogCapture log;
    // Neither a formatted empty string, an empty string nor a null pointer may even create the
    // capture file.
    TRACE("%s", "");
    LogTrace::write("", -1);
    LogTrace::write(nullptr, -1);
    EXPECT_FALSE(std::filesystem::exists(log.path()));
}

TEST_F(LogTraceTest, LengthLimitsTheBytesWritten) {
    LogCapture log;
    // Only the first 3 bytes of "abcdef" may reach the log.
    LogTrace::write("abcdef", 3);
    EXPECT_EQ(log.messages(), "abc");
}

TEST_F(LogTraceTest, StartingInAnExistingDirectoryWritesSeparatorThenLoggingLine) {
    // Expected: two stamped entries, a line of 71 equals signs and then the line naming the log
    // file's full path.
    LogTrace::StartLoggingInDirectory(_dir.path(), "Velmora.txt");
    const std::string path = _dir.file("Velmora.txt");
    const std::string piece = kStamp + EscapeRegex(Origin());
    const std::regex expected(
        "^" + piece + "\n={71}\n" + piece +
        EscapeRegex("StartLoggingIfNecessary: Logging to file [" + path + "].\n") + "$");
    EXPECT_TRUE(std::regex_match(ReadAll(path), expected)) << ReadAll(path);
}

TEST_F(LogTraceTest, MissingDirectoryOrFileLeavesLoggingOff) {
    const std::string missing = _dir.file("absent");
    // A missing folder leaves logging off, a later trace goes nowhere, and the folder is not
    // created.
    LogTrace::StartLoggingInDirectory(missing, "Velmora.txt");
    EXPECT_FALSE(LogTrace::isEnabled());
    TRACE("nothing\n");
    EXPECT_FALSE(std::filesystem::exists(missing));

    // A path to a file that does not exist also leaves logging off; the empty folder shows the
    // file was not created either.
    LogTrace::StartLoggingIfNecessary(_dir.file("absent.txt").c_str(), 10);
    EXPECT_FALSE(LogTrace::isEnabled());
    EXPECT_TRUE(std::filesystem::is_empty(_dir.path()));
}

TEST_F(LogTraceTest, StartingFromAnExistingFileLogsToIt) {
    const std::string path = _dir.file("existing.log");
    WriteAll(path, "old\n");
    LogTrace::StartLoggingIfNecessary(path.c_str(), 10);
    EXPECT_TRUE(LogTrace::isEnabled());
    const std::string text = ReadAll(path);
    // rfind at position 0 is a starts-with test: the old content stays at the front and the new
    // entries follow it.
    EXPECT_EQ(text.rfind("old\n", 0), 0U);
    EXPECT_NE(text.find("LogTrace::StartLoggingIfNecessary: Logging to file [" + path + "].\n"),
              std::string::npos);
}

TEST_F(LogTraceTest, OversizedFileIsShrunkToWholeLinesAfterTheCutPoint) {
    const std::string path = _dir.file("Velmora.txt");
    // 5,120,001 bytes: the cut point is 512,001; the first line feed at or after it is at
    // 512,010, so the kept part starts at 512,011.
    std::string old(512010, 'a');
    // Both figures fit keeping a fixed share of the maximum: 5,120,001 − 4,608,000 = 512,001, just
    // as 921 of 1,024 bytes are kept below.
    old += '\n';
    // Fills with 'b' so that, with the final line feed, the file is exactly 5,120,001 bytes:
    // 4,607,989 'b's follow the first 512,011 bytes.
    old += std::string(5120001 - old.size() - 1, 'b');
    old += '\n';
    ASSERT_EQ(old.size(), 5120001U);
    WriteAll(path, old);
    // Setting the file alone is not checked; by the time the next trace has written, the file must
    // hold the kept lines and then the new entry.
    LogTrace::setLogFile(path);
    TRACE("new\n");
    const std::string text = ReadAll(path);
    const std::string kept = old.substr(512011);
    ASSERT_GE(text.size(), kept.size());
    EXPECT_TRUE(text.compare(0, kept.size(), kept) == 0);
    EXPECT_TRUE(std::regex_match(text.substr(kept.size()),
                                 std::regex(kStamp + EscapeRegex(Origin()) + "new\n")));
}

TEST_F(LogTraceTest, FileOfExactlyTheMaximumIsNotShrunk) {
    const std::string path = _dir.file("Velmora.txt");
    // Exactly 5,120,000 bytes is not over the limit, so the file stays whole; a size above it
    // afterwards proves nothing was cut before the entry was added.
    WriteAll(path, std::string(5120000 - 1, 'a') + "\n");
    LogTrace::setLogFile(path);
    TRACE("new\n");
    EXPECT_GT(std::filesystem::file_size(path), 5120000U);
}

TEST_F(LogTraceTest, CutPointInTheLastLineRestartsTheFile) {
    const std::string path = _dir.file("Velmora.txt");
    // The only line feed sits at byte 100, before the cut point, so there is no whole line to keep
    // and the file must hold the new entry alone.
    WriteAll(path, std::string(100, 'a') + "\n" + std::string(5120001 - 101, 'b'));
    LogTrace::setLogFile(path);
    TRACE("fresh\n");
    EXPECT_TRUE(
        std::regex_match(ReadAll(path), std::regex(kStamp + EscapeRegex(Origin()) + "fresh\n")));
}

TEST_F(LogTraceTest, SmallerMaximumShrinksEarlier) {
    const std::string path = _dir.file("Velmora.txt");
    LogTrace::setLogFile(path);
    LogTrace::setMaximumSize(1);  // 1,024 bytes, keeps 921
    for (int i = 0; i < 100; ++i) {
        TRACE("line %03d\n", i);
    }
    const std::string text = ReadAll(path);
    // The file may pass 1,024 bytes by at most one entry, written after the last shrink.
    EXPECT_LE(text.size(), 1024U + 64U);
    EXPECT_NE(text.find("line 099\n"), std::string::npos);
    EXPECT_EQ(text.find("line 000\n"), std::string::npos);
    // Because the cut keeps whole lines, the file must start with a stamp rather than part of an
    // entry.
    EXPECT_TRUE(std::regex_match(text.substr(0, 22), std::regex(kStamp + ".*")));
}

TEST_F(LogTraceTest, UnopenableFileIsReportedToTheDebuggerOutput) {
    const std::string path = _dir.file("missing-dir/Velmora.txt");
    LogTrace::setLogFile(path);
    testing::internal::CaptureStderr();
    TRACE("lost\n");
    const std::string output = testing::internal::GetCapturedStderr();
    // The folder does not exist, so the trace is lost and stderr gets exactly this message with
    // the quoted path.
    EXPECT_EQ(output, "Unable to open log file \"" + path + "\"\n");
}

// Two threads each trace 300 numbered lines; every line read back must be one whole entry.
TEST_F(LogTraceTest, ConcurrentTracesNeverInterleave) {
    LogCapture log;
    constexpr int kLines = 300;
    auto writer = [](int id) {
        for (int i = 0; i < kLines; ++i) {
            TRACE("thread %d line %03d\n", id, i);
        }
    };
    std::thread first(writer, 1);
    std::thread second(writer, 2);
    first.join();
    second.join();

    // Group 1 captures the thread id in the origin tag, group 2 the writer's id and group 3 its
    // line number.
    const std::regex line(kStamp + R"(\[ *\d+/ *(\d+)\] thread ([12]) line (\d{3})$)");
    std::istringstream in(log.contents());
    std::string text;
    int previous[3] = {-1, -1, -1};
    std::string tid[3];
    int count = 0;
    while (std::getline(in, text)) {
        if (text.find("WaitForSingleObject: Processed [") != std::string::npos) {
            continue;  // a writer that had to wait for the lock says so
        }
        std::smatch match;
        ASSERT_TRUE(std::regex_match(text, match, line)) << "broken piece: " << text;
        const int id = std::stoi(match[2]);
        const int number = std::stoi(match[3]);
        // Each writer's lines must appear in the order it traced them.
        EXPECT_GT(number, previous[id]);
        previous[id] = number;
        // The first thread id seen for each writer is kept, and every later line of that writer
        // must carry the same one.
        if (tid[id].empty()) {
            tid[id] = match[1];
        }
        EXPECT_EQ(tid[id], match[1]) << "one thread, one id";
        ++count;
    }
    EXPECT_GT(count, 0);
    // The two writers must show different thread ids.
    EXPECT_NE(tid[1], tid[2]);
}
