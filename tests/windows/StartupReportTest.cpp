// The start-up report with stand-in queries, and the system queries behind it.
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <stdexcept>
#include <string>
#include <thread>

#include "common/Error.h"
#include "common/Text.h"
#include "startup/StartupReport.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TempDir.h"
#include "windows/HostInfo.h"
#include "windows/OleSentry.h"
#include "windows/SystemInfo.h"
#include "windows/UserName.h"

using namespace testing_support;

namespace {

// The same fixed boot time is both the query's answer and the input to the expected line built
// with GetDateAndTimeString.
constexpr std::int64_t kBootTime = 1700000000;

// Queries with fixed answers; calls counts every query that ran.
StartupQueries FixedQueries(int& calls) {
    // Every lambda captures calls by reference, so the caller's counter has to outlive the
    // returned queries. There are 12 queries, which the logging test counts.
    StartupQueries q;
    q.productVersion = [&calls] {
        ++calls;
        return std::string("1, 2, 0, 5");
    };
    q.productName = [&calls] {
        ++calls;
        return std::string("Velmora");
    };
    q.osDescription = [&calls] {
        ++calls;
        return std::string("Debian GNU/Linux 12 (bookworm)");
    };
    q.userName = [&calls](bool qualified) {
        ++calls;
        // The report asks for the qualified form, so ".\\alice" is what the Username line shows.
        return std::string(qualified ? ".\\alice" : "alice");
    };
    q.bootTime = [&calls] {
        ++calls;
        return kBootTime;
    };
    q.uptime = [&calls] {
        ++calls;
        return 4242;
    };
    q.desktop = [&calls] {
        ++calls;
        return std::string(":0\\GNOME");
    };
    q.sessionId = [&calls] {
        ++calls;
        return 7;
    };
    q.vistaOrLater = [&calls] {
        ++calls;
        return true;
    };
    q.elevated = [&calls] {
        ++calls;
        return false;
    };
    q.depEnabled = [&calls] {
        ++calls;
        return true;
    };
    q.depAlwaysOn = [&calls] {
        ++calls;
        return true;
    };
    return q;
}

TEST(StartupReport, WritesItsLinesInOrder) {
    LogCapture log;
    int calls = 0;
    WriteStartupReport(FixedQueries(calls));
    // The whole log is compared at once, so both the lines and their order are fixed.
    EXPECT_EQ(log.messages(),
              "Product name: [Velmora]; Product version: [1.2.0.5]; Running on: [Debian GNU/Linux "
              "12 (bookworm)].\n"
              "Username = [.\\alice].\n"
              "Boot time = [" +
                  GetDateAndTimeString(kBootTime) +
                  "]; Uptime = [4242] seconds.\n"
                  "Desktop = [:0\\GNOME].\n"
                  "Running in session [7].\n"
                  "This process is not elevated.\n"
                  "DEP is enabled for this process.\n"
                  "DEP is always on.\n");
}

TEST(StartupReport, FailedQueriesGiveTheirIgnoredLineAndTheDefault) {
    LogCapture log;
    int calls = 0;
    StartupQueries q = FixedQueries(calls);
    // An empty version string means there is no version data, and the product line is dropped
    // entirely.
    q.productVersion = [] { return std::string(); };  // no version data
    q.userName = [](bool) -> std::string { throw Brisvane::Error("No such user"); };
    q.bootTime = []() -> std::int64_t { throw Brisvane::Error("No uptime"); };
    // A std::runtime_error is not a Brisvane::Error. It is logged with an Expression line instead
    // of a "failed: [...] (ignored)" line, and the desktop still falls back to "(unknown)".
    q.desktop = []() -> std::string { throw std::runtime_error("not ours"); };
    q.sessionId = []() -> std::int32_t { throw Brisvane::Error("No session"); };
    q.elevated = []() -> bool { throw Brisvane::Error("No token"); };
    q.depEnabled = []() -> bool { throw Brisvane::Error("No policy"); };
    q.depAlwaysOn = []() -> bool { throw Brisvane::Error("No flags"); };
    WriteStartupReport(q);
    const std::string text = log.messages();
    // The boot-time guard quotes the entire TRACE expression, so a failure in either the boot time
    // or the uptime removes the whole line.
    const std::string bootGuard =
        std::string("TRACE(_T(\"Boot time = [%s]; Uptime = [%d] ") +
        "seconds.\\n\"), ::GetDateAndTimeString(Windows::GetBootTime())" +
        ".c_str(), Windows::GetUptime()) failed: [No uptime] (ignored).\n";
    const std::string lines[] = {
        "currentUserName = Windows::GetCurrentUserName() failed: [No such user] (ignored).\n",
        "Username = [(unknown)].\n",
        bootGuard,
        "[ Expression = \"buf = Windows::GetCurrentDesktopString()\" ]\n",
        "Desktop = [(unknown)].\n",
        "sessionID = Windows::GetSessionID() failed: [No session] (ignored).\n",
        "Running in session [-1].\n",
        "isElevated = Windows::IsProcessElevated() failed: [No token] (ignored).\n",
        "This process is not elevated.\n",
        "isDEPEnabled = Windows::IsProcessDEPEnabled() failed: [No policy] (ignored).\n",
        "DEP is not enabled for this process.\n",
        "isDEPAlwaysOn = Windows::IsDEPAlwaysOn() failed: [No flags] (ignored).\n",
        "DEP is not always on.\n"};
    // Each search starts after the end of the previous match, so the lines must appear in this
    // order, though other text may come between them.
    std::size_t at = 0;
    for (const std::string& line : lines) {
        const std::size_t found = text.find(line, at);
        ASSERT_NE(found, std::string::npos) << "missing or out of order: " << line << "\n" << text;
        at = found + line.size();
    }
    EXPECT_EQ(text.find("Product name"), std::string::npos);
    // The leading newline rules out a real boot-time line. The guard's quoted "Boot time = ["
    // follows TRACE(_T(\" instead of a newline.
    EXPECT_EQ(text.find("\nBoot time = ["), std::string::npos) << "no boot-time line";
}

TEST(StartupReport, OnlyOnNewerSystemsTheElevationAndDepLines) {
    LogCapture log;
    int calls = 0;
    StartupQueries q = FixedQueries(calls);
    // On an older system the session line is still written, but the elevation and DEP queries are
    // not reported.
    q.vistaOrLater = [] { return false; };
    WriteStartupReport(q);
    EXPECT_NE(log.messages().find("Running in session [7].\n"), std::string::npos);
    EXPECT_EQ(log.messages().find("elevated"), std::string::npos);
    EXPECT_EQ(log.messages().find("DEP"), std::string::npos);
}

TEST(StartupReport, StartingTheLogWritesTheReportAfterTheLoggingLine) {
    TempDir dir;
    int calls = 0;
    // Logging goes to a file in the temporary directory, so the report is read back from that
    // file.
    StartLoggingIfNecessary(dir.path(), "Velmora.txt", 5000, FixedQueries(calls));
    LogTrace::setLogFile("");
    const std::string text = ReadAll(dir.file("Velmora.txt"));
    const auto logging = text.find("StartLoggingIfNecessary: Logging to file [");
    const auto product = text.find("Product name: [Velmora]");
    const auto dep = text.find("DEP is always on.\n");
    ASSERT_NE(logging, std::string::npos) << text;
    EXPECT_LT(logging, product);
    EXPECT_LT(product, dep);
    // The count of 12 means every query ran exactly once.
    EXPECT_EQ(calls, 12);
}

TEST(StartupReport, WithLoggingOffNoQueryRuns) {
    TempDir dir;
    int calls = 0;
    // The log directory does not exist, so logging stays off. No query runs and the directory is
    // not created.
    StartLoggingIfNecessary(dir.file("absent"), "Velmora.txt", 5000, FixedQueries(calls));
    EXPECT_FALSE(LogTrace::isEnabled());
    EXPECT_EQ(calls, 0);
    EXPECT_FALSE(std::filesystem::exists(dir.file("absent")));
}

TEST(UserName, QualifiedFormTurnsTheLocalHostIntoADot) {
    struct Case {
        const char* answer;
        const char* host;
        const char* expected;
    };
    // The domain is compared with the host ignoring case and replaced by ".". Other domains, an
    // empty domain and a name with no backslash stay as they are. The "a\\b\\c" case stays
    // unchanged even though its first part equals the host.
    for (const Case& c : {Case{"VM\\alice", "vm", ".\\alice"}, Case{"vm\\alice", "VM", ".\\alice"},
                          Case{"CORP\\alice", "vm", "CORP\\alice"},
                          Case{".\\alice", ".", ".\\alice"}, Case{"\\alice", "", "\\alice"},
                          Case{"alice", "vm", "alice"}, Case{"a\\b\\c", "a", "a\\b\\c"}}) {
        EXPECT_EQ(Windows::QualifiedUserName(c.answer, c.host), c.expected) << c.answer;
    }
}

TEST(UserName, IsTheEffectiveUsersLoginName) {
    // The expected name comes from the password entry of the effective user ID.
    const passwd* const entry = ::getpwuid(::geteuid());
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(Windows::GetCurrentUserName(false), entry->pw_name);
    EXPECT_EQ(Windows::GetCurrentUserName(true), std::string(".\\") + entry->pw_name);
}

TEST(HostInfo, KeepsEveryAddressButLoopback) {
    // Loopback addresses are dropped, so localhost yields none. An empty or unresolvable name also
    // gives an empty list.
    EXPECT_TRUE(HostInfo("localhost").addresses().empty());
    EXPECT_TRUE(HostInfo("").addresses().empty());
    const HostInfo numeric("10.1.2.3");
    ASSERT_EQ(numeric.addresses().size(), 1U);
    // A numeric host resolves to exactly its own four bytes.
    EXPECT_EQ(numeric.addresses()[0], (HostInfo::Address{10, 1, 2, 3}));
    EXPECT_TRUE(HostInfo("no-such-host.invalid").addresses().empty());

    char name[256] = {};
    // The buffer is zeroed and one byte is held back, so the name is always NUL-terminated.
    ASSERT_EQ(::gethostname(name, sizeof name - 1), 0);
    EXPECT_EQ(HostInfo::instance().hostName(), name);
    // instance() returns the same object every time.
    EXPECT_EQ(&HostInfo::instance(), &HostInfo::instance());
}

TEST(SystemInfo, KernelReleaseAndOsRelease) {
    // Only the leading numbers count: "6.1.0-18-amd64" gives 6, 1, 0, and "5.15.133+" gives build
    // 133.
    const Windows::KernelVersion v = Windows::ParseKernelRelease("6.1.0-18-amd64");
    EXPECT_EQ(v.major, 6);
    EXPECT_EQ(v.minor, 1);
    EXPECT_EQ(v.build, 0);
    EXPECT_EQ(Windows::ParseKernelRelease("5.15.133+").build, 133);
    EXPECT_EQ(Windows::PrettyNameOf("NAME=x\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n"),
              "Debian GNU/Linux 12 (bookworm)");
    // Outer single quotes are removed and backslash escapes resolved, so \' becomes ' and \"
    // becomes ".
    EXPECT_EQ(Windows::PrettyNameOf("PRETTY_NAME='It\\'s \\\"ours\\\"'\n"), "It's \"ours\"");
    // With no PRETTY_NAME line the result is empty.
    EXPECT_EQ(Windows::PrettyNameOf("NAME=x\n"), "");
    EXPECT_GT(Windows::GetUptime(), 0);
    // The boot time is the same on each call, so it is not worked out from a clock that moves
    // between calls.
    EXPECT_EQ(Windows::GetBootTime(), Windows::GetBootTime());
}

TEST(SystemInfo, DesktopNamesDisplayAndSession) {
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr) {
        EXPECT_THROW(Windows::GetCurrentDesktopString(), Brisvane::Error);
        return;
    }
    const char* desktop = std::getenv("XDG_CURRENT_DESKTOP");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    // A non-empty WAYLAND_DISPLAY wins over DISPLAY, followed by a backslash and
    // XDG_CURRENT_DESKTOP, or "Default" when that is unset or empty.
    EXPECT_EQ(Windows::GetCurrentDesktopString(),
              std::string(wayland != nullptr && *wayland != '\0' ? wayland : display) + "\\" +
                  (desktop != nullptr && *desktop != '\0' ? desktop : "Default"));
    // The session ID is the process's session from getsid(0).
    EXPECT_EQ(Windows::GetSessionID(), ::getsid(0));
}

TEST(OleSentry, CountsInitialisationsPerThread) {
    LogCapture log;
    {
        OLE::Sentry first;
        OLE::Sentry second;
        EXPECT_EQ(first.result(), Windows::S_OK);
        // The first sentry on a thread gets S_OK and any later one gets S_FALSE. Both count as
        // initialised, giving a count of 2.
        EXPECT_EQ(second.result(), Windows::S_FALSE);
        EXPECT_TRUE(first.isInitialized());
        EXPECT_TRUE(second.isInitialized());
        EXPECT_EQ(Windows::CoInitializeCount(), 2);

        OLE::Sentry other(Windows::COINIT_MULTITHREADED);
        // Asking for the multithreaded mode after the single-threaded one fails with
        // RPC_E_CHANGED_MODE. That sentry holds nothing and leaves the count at 2.
        EXPECT_EQ(other.result(), Windows::RPC_E_CHANGED_MODE);
        EXPECT_FALSE(other.isInitialized());
        EXPECT_EQ(Windows::CoInitializeCount(), 2);

        // A new thread starts with no apartment, so the multithreaded mode succeeds there.
        std::thread([] {
            const OLE::Sentry elsewhere(Windows::COINIT_MULTITHREADED);
            EXPECT_EQ(elsewhere.result(), Windows::S_OK) << "each thread has its own apartment";
        }).join();

        second.initialize();
        // initialize() adds a second initialisation to the same sentry, which raises the thread's
        // total to 3.
        EXPECT_EQ(second.count(), 2);
        second.uninitializeOnce();
        second.uninitializeOnce();
        EXPECT_FALSE(second.isInitialized());
        // After releasing both of its initialisations the sentry reports E_HANDLE. Only first's
        // initialisation remains, so the count is 1.
        EXPECT_EQ(second.result(), Windows::E_HANDLE);
        EXPECT_EQ(Windows::CoInitializeCount(), 1);
    }
    // Leaving the scope destroys first, which releases the last initialisation.
    EXPECT_EQ(Windows::CoInitializeCount(), 0);
    const std::string text = log.messages();
    EXPECT_NE(text.find("] Initialized OLE (STA) for the first time.\n"), std::string::npos);
    EXPECT_NE(text.find("] OLE (STA) already initialized.\n"), std::string::npos);
    EXPECT_NE(text.find("] Failed to initialize OLE (MTA): Cannot change thread mode after it is "
                        "set.\n"),
              std::string::npos);
    EXPECT_NE(text.find("] Uninitializing OLE [1] time(s).\n"), std::string::npos);
    // The changed-mode failure is logged as an ordinary message and triggers no assertion.
    EXPECT_EQ(text.find("ASSERT"), std::string::npos) << "a changed mode is no trouble";
}

}  // namespace
