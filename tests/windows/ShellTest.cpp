// LaunchWithShell and OpenURL against stand-in launchers on PATH that record the arguments
// they were given (NUL-separated, so every byte of every argument can be compared).
#include <glib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "common/Error.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempDir.h"
#include "windows/Shell.h"

using namespace testing_support;

namespace {

// A directory of stand-in programs that is the whole PATH while the fixture lives.
class StandInPath : public ::testing::Test {
  protected:
    // A program that records its arguments in <name>.args and exits with status.
    void addProgram(const std::string& name, int status) const {
        const std::string path = _bin.file(name);
        WriteAll(path, "#!/bin/sh\nprintf '%s\\0' \"$@\" > \"" + _records.file(name) +
                           ".args.tmp\"\n/bin/mv \"" + _records.file(name) + ".args.tmp\" \"" +
                           _records.file(name) + ".args\"\nexit " + std::to_string(status) + "\n");
        ::chmod(path.c_str(), 0755);
    }

    // The recorded arguments, waiting for the program to have run (started without waiting
    // by OpenURL's fallbacks). Empty when it did not run within the deadline.
    std::vector<std::string> argumentsOf(
        const std::string& name, std::chrono::seconds deadline = std::chrono::seconds(20)) const {
        const std::string path = _records.file(name) + ".args";
        const auto end = std::chrono::steady_clock::now() + deadline;
        // The loop polls every 20 ms until the record appears or the deadline passes, because
        // OpenURL's fallbacks may start the program without waiting for it.
        while (!std::filesystem::exists(path) && std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        std::vector<std::string> arguments;
        const std::string text = ReadAll(path);
        // Each argument ends in a NUL, so "a\0b c\0" splits into {"a", "b c"}.
        for (std::size_t start = 0; start < text.size();) {
            const std::size_t end = text.find('\0', start);
            arguments.push_back(text.substr(start, end - start));
            start = end + 1;
        }
        return arguments;
    }

    // Unlike argumentsOf, this checks right away and does not wait.
    bool ran(const std::string& name) const {
        return std::filesystem::exists(_records.file(name) + ".args");
    }

    TempDir _bin;
    TempDir _records;
    ScopedEnv _path{"PATH", _bin.path()};
    // BROWSER is overridden for every test, so only tests that set it themselves give OpenURL a
    // browser list.
    ScopedEnv _browser{"BROWSER", nullptr};
};

// Each case pairs one xdg-open exit status with the error code and message LaunchWithShell must
// throw for it.
struct ExitCase {
    int xdgStatus;
    int code;
    const char* message;
};

class LaunchWithShellStatus : public StandInPath, public ::testing::WithParamInterface<ExitCase> {};

TEST_P(LaunchWithShellStatus, MapsTheLauncherStatusToTheShellResult) {
    const ExitCase& c = GetParam();
    addProgram("xdg-open", c.xdgStatus);
    try {
        Windows::LaunchWithShell("/some/file.txt", "open", nullptr);
        FAIL() << "no error for status " << c.xdgStatus;
    } catch (const Brisvane::Error& error) {
        EXPECT_STREQ(error.what(), c.message);
        EXPECT_EQ(error.code(), c.code);
        EXPECT_FALSE(error.isFatal());
    }
    // The file name reached xdg-open as its only argument, even though the launch failed.
    EXPECT_EQ(argumentsOf("xdg-open"), std::vector<std::string>{"/some/file.txt"});
}

INSTANTIATE_TEST_SUITE_P(
    XdgOpen, LaunchWithShellStatus,
    ::testing::Values(ExitCase{3, 31,
                               "Unable to open the file - there is no associated application"},
                      ExitCase{2, 2, "Unable to access the file"},
                      ExitCase{1, 1, "Unable to launch the program"},
                      ExitCase{4, 1, "Unable to launch the program"}));

TEST_F(StandInPath, LaunchWithShellSucceedsWhenTheLauncherDoes) {
    addProgram("xdg-open", 0);
    // Success is a return value above 32. The second call passes a null verb.
    EXPECT_GT(Windows::LaunchWithShell("/some/file.txt", "open", nullptr), 32);
    EXPECT_GT(Windows::LaunchWithShell("/other file", nullptr, nullptr), 32);
    // Each run overwrites the record, so only the second call's argument is left, and its space
    // stays inside one argument.
    EXPECT_EQ(argumentsOf("xdg-open"), std::vector<std::string>{"/other file"});
}

// No xdg-open on PATH gives the same code as exit status 3, code 31.
TEST_F(StandInPath, LaunchWithShellWithoutAnyLauncherHasNoAssociation) {
    try {
        Windows::LaunchWithShell("/some/file.txt", "open", nullptr);
        FAIL() << "no error without xdg-open";
    } catch (const Brisvane::Error& error) {
        EXPECT_EQ(error.code(), 31);
    }
}

TEST_F(StandInPath, LaunchWithShellStartsAProgramWithItsParametersAsWords) {
    addProgram("tool", 0);
    EXPECT_GT(Windows::LaunchWithShell("tool", "open", "--one 'two words' $(three)"), 32);
    // The parameters are split like shell words: quotes group "two words", and $(three) passes
    // through literally with no substitution.
    EXPECT_EQ(argumentsOf("tool"), (std::vector<std::string>{"--one", "two words", "$(three)"}));
}

TEST_F(StandInPath, EmptyNamesAreRefused) {
    addProgram("xdg-open", 0);
    EXPECT_THROW(Windows::LaunchWithShell("", "open", nullptr), Brisvane::Error);
    EXPECT_THROW(Windows::LaunchWithShell(nullptr, "open", nullptr), Brisvane::Error);
    try {
        Windows::OpenURL("");
        FAIL();
    } catch (const Brisvane::Error& error) {
        EXPECT_STREQ(error.what(), "No URL specified");
    }
    // None of the refused calls started xdg-open.
    EXPECT_FALSE(ran("xdg-open"));
}

TEST_F(StandInPath, OpenURLHandsTheAddressOverByteForByte) {
    addProgram("xdg-open", 0);
    // The URL is full of shell metacharacters. If any shell interpreted them, a file named pwned
    // would appear in the working directory.
    const std::string url =
        "https://example.test/a b?q=1;touch${IFS}pwned&r=$(touch pwned)`touch pwned`'\"|<>\\*";
    Windows::OpenURL(url.c_str());
    // The whole URL arrives as one unchanged argument.
    EXPECT_EQ(argumentsOf("xdg-open"), std::vector<std::string>{url});
    EXPECT_FALSE(std::filesystem::exists("pwned"));
}

TEST_F(StandInPath, OpenURLFallsBackToBrowserWhenNoHandler) {
    addProgram("xdg-open", 3);
    addProgram("first", 0);
    addProgram("x-www-browser", 0);
    // BROWSER is a colon-separated list whose first entry has %s replaced by the URL, giving
    // {"--new-tab", url}. That entry succeeds, so neither missing-browser nor x-www-browser is
    // tried.
    const ScopedEnv browser("BROWSER", "first --new-tab %s:missing-browser");
    const std::string url = "https://example.test/?a=1&b='2'";
    Windows::OpenURL(url.c_str());
    EXPECT_EQ(argumentsOf("first"), (std::vector<std::string>{"--new-tab", url}));
    EXPECT_FALSE(ran("x-www-browser"));
}

TEST_F(StandInPath, OpenURLFallsBackToXWwwBrowserLast) {
    // xdg-open fails with 4, and BROWSER names only a program not on PATH, so x-www-browser is
    // tried last.
    addProgram("xdg-open", 4);
    addProgram("x-www-browser", 0);
    const ScopedEnv browser("BROWSER", "missing-browser");
    Windows::OpenURL("https://example.test/");
    EXPECT_EQ(argumentsOf("x-www-browser"), std::vector<std::string>{"https://example.test/"});
}

TEST_F(StandInPath, OpenURLReportsTheSystemMessageWhenNothingStarts) {
    // xdg-open reports no handler, and no browser exists on PATH, so every fallback fails.
    addProgram("xdg-open", 3);
    try {
        Windows::OpenURL("https://example.test/");
        FAIL() << "no error without any browser";
    } catch (const Brisvane::Error& error) {
        EXPECT_STREQ(error.what(), "The system cannot find the file specified");
        // The error is code 2 with the message shown, and it is not fatal.
        EXPECT_EQ(error.code(), 2);
        EXPECT_FALSE(error.isFatal());
    }
}

}  // namespace

namespace {

// Runs the default main context until condition holds or the time has passed.
bool IterateUntil(const std::function<bool()>& condition,
                  std::chrono::milliseconds time = std::chrono::seconds(20)) {
    const auto end = std::chrono::steady_clock::now() + time;
    // Each pass runs one non-blocking iteration of the default main context and then sleeps 10 ms.
    // The condition is checked once more after the loop, so a condition that turned true on the
    // last pass still counts.
    while (!condition() && std::chrono::steady_clock::now() < end) {
        g_main_context_iteration(nullptr, FALSE);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return condition();
}

}  // namespace

// The launcher here ends only when the test lets it: OpenURLAsync has returned long before,
// and the failure arrives afterwards from the main loop, after the fallbacks were tried.
TEST_F(StandInPath, OpenURLAsyncDoesNotWaitForTheLauncherAndReportsItsFailureLater) {
    const std::string gate = _records.file("gate");
    const std::string path = _bin.file("xdg-open");
    WriteAll(path,
             "#!/bin/sh\nwhile [ ! -e \"" + gate + "\" ]; do /bin/sleep 0.05; done\nexit 3\n");
    ::chmod(path.c_str(), 0755);
    std::string reason;
    bool failed = false;
    Windows::OpenURLAsync("https://www.dropbox.com/", [&](const std::string& why) {
        failed = true;
        reason = why;
    });
    // The callback has not run yet, even though OpenURLAsync has already returned while the
    // launcher is still waiting.
    EXPECT_FALSE(failed);
    WriteAll(gate, "");
    // The failure is delivered only while the main context is iterated. No browser is on PATH, so
    // every fallback fails too.
    EXPECT_TRUE(IterateUntil([&] { return failed; }));
    EXPECT_FALSE(reason.empty());
}

TEST_F(StandInPath, OpenURLAsyncLauncherThatSucceedsReportsNothing) {
    addProgram("xdg-open", 0);
    bool failed = false;
    Windows::OpenURLAsync("https://www.dropbox.com/", [&](const std::string&) { failed = true; });
    EXPECT_EQ(argumentsOf("xdg-open"), std::vector<std::string>{"https://www.dropbox.com/"});
    // Time for its end to be seen by the watch, which must not report anything.
    IterateUntil([] { return false; }, std::chrono::seconds(1));
    EXPECT_FALSE(failed);
}
