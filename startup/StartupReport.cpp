/*
 * Writes the start-up log lines, each fed by one query in a StartupQueries set so that tests can
 * replace the system calls. Most queries run through GUARDED, which turns any exception into an
 * ignored-error report plus a failed-check report and leaves that line's default value in place.
 * The product line and the Windows version test have their own try blocks. The elevation and DEP
 * lines are written only when vistaOrLater returns true. StartLoggingIfNecessary writes the report
 * only when logging actually started.
 */
#include "startup/StartupReport.h"

#include "common/Text.h"
#include "common/Trace.h"
#include "windows/SystemInfo.h"
#include "windows/UserName.h"

namespace {

// IGNORE_ERRORS with the expression text given apart from the call, so that the log names
// the system query even when a test put another one in its place.
template <typename Call>
void IgnoreErrors(const char* expression, const char* sentence, Call call) {
    // A Brisvane::Error is reported with its expression and message; any other exception gets only
    // the failed check. __FILE__ and __LINE__ name this helper, not the caller.
    try {
        call();
    } catch (const Brisvane::Error& error) {
        Brisvane::ReportIgnoredError(expression, error.what());
        Brisvane::ReportFailedCheck("ASSERT", __FILE__, __LINE__, sentence);
    } catch (...) {
        Brisvane::ReportFailedCheck("ASSERT", __FILE__, __LINE__, sentence);
    }
}

// Needs a string literal, because the quotes are joined by literal concatenation: GUARDED("x =
// f()", c) passes the sentence "\"x = f()\"".
#define GUARDED(expression, call) IgnoreErrors(expression, "\"" expression "\"", call)

// "1, 3, 0, 49" as 1.3.0.49.
std::string DottedVersion(const std::string& text) {
    // Commas become dots, spaces are dropped and every other character is kept; empty text gives
    // an empty version.
    std::string version;
    for (const char c : text) {
        if (c == ',') {
            version += '.';
        } else if (c != ' ') {
            version += c;
        }
    }
    return version;
}

void WriteProductLine(const StartupQueries& queries) {
    // The version is queried first, so when it is empty no other query runs.
    const std::string versionText = queries.productVersion();
    if (versionText.empty()) {
        return;  // no version data: no product line
    }
    const std::string os = queries.osDescription();
    const std::string version = DottedVersion(versionText);
    const std::string name = queries.productName();
    TRACE("Product name: [%s]; Product version: [%s]; Running on: [%s].\n", name.c_str(),
          version.c_str(), os.c_str());
}

}  // namespace

StartupQueries StartupQueries::System() {
    StartupQueries queries;
    queries.productVersion = [] { return std::string(VELMORA_VERSION_TEXT); };
    queries.productName = [] { return std::string("Velmora"); };
    queries.osDescription = [] { return Windows::GetOSDescription(); };
    queries.userName = [](bool qualified) { return Windows::GetCurrentUserName(qualified); };
    queries.bootTime = [] { return Windows::GetBootTime(); };
    queries.uptime = [] { return Windows::GetUptime(); };
    queries.desktop = [] { return Windows::GetCurrentDesktopString(); };
    queries.sessionId = [] { return Windows::GetSessionID(); };
    queries.vistaOrLater = [] { return Windows::IsWindowsVistaOrLater(); };
    queries.elevated = [] { return Windows::IsProcessElevated(); };
    queries.depEnabled = [] { return Windows::IsProcessDEPEnabled(); };
    queries.depAlwaysOn = [] { return Windows::IsDEPAlwaysOn(); };
    return queries;
}

void WriteStartupReport(const StartupQueries& queries) {
    try {
        // TRACE comes last in WriteProductLine, so a throwing query leaves no partial product
        // line, only the failed assertion.
        WriteProductLine(queries);
    } catch (...) {
        ASSERT_FAILED("Unable to read the version resource!");
    }

    std::string currentUserName;
    GUARDED("currentUserName = Windows::GetCurrentUserName()",
            [&] { currentUserName = queries.userName(true); });
    // An empty name, whether from a failure or an empty result, is logged as "(unknown)".
    TRACE("Username = [%s].\n", currentUserName.empty() ? "(unknown)" : currentUserName.c_str());

    GUARDED(
        "TRACE(_T(\"Boot time = [%s]; Uptime = [%d] seconds.\\n\"), "
        "::GetDateAndTimeString(Windows::GetBootTime()).c_str(), Windows::GetUptime())",
        [&] {
            // The TRACE call sits inside the guard, so a failing boot-time or uptime query drops
            // the whole line.
            TRACE("Boot time = [%s]; Uptime = [%d] seconds.\n",
                  GetDateAndTimeString(queries.bootTime()).c_str(), queries.uptime());
        });

    std::string buf;
    GUARDED("buf = Windows::GetCurrentDesktopString()", [&] { buf = queries.desktop(); });
    TRACE("Desktop = [%s].\n", buf.empty() ? "(unknown)" : buf.c_str());

    std::int32_t sessionID = -1;
    GUARDED("sessionID = Windows::GetSessionID()", [&] { sessionID = queries.sessionId(); });
    // -1 is logged when the session query fails.
    TRACE("Running in session [%d].\n", sessionID);

    bool vistaOrLater = false;
    try {
        vistaOrLater = queries.vistaOrLater();
    } catch (...) {
        // A failed version test leaves vistaOrLater false, which skips the remaining lines.
        ASSERT_FAILED("Unable to detect the system version!");
    }
    if (!vistaOrLater) {
        return;
    }
    bool isElevated = false;
    GUARDED("isElevated = Windows::IsProcessElevated()", [&] { isElevated = queries.elevated(); });
    TRACE("This process is %selevated.\n", isElevated ? "" : "not ");
    bool isDEPEnabled = false;
    GUARDED("isDEPEnabled = Windows::IsProcessDEPEnabled()",
            [&] { isDEPEnabled = queries.depEnabled(); });
    TRACE("DEP is %senabled for this process.\n", isDEPEnabled ? "" : "not ");
    bool isDEPAlwaysOn = false;
    GUARDED("isDEPAlwaysOn = Windows::IsDEPAlwaysOn()",
            [&] { isDEPAlwaysOn = queries.depAlwaysOn(); });
    TRACE("DEP is %salways on.\n", isDEPAlwaysOn ? "" : "not ");
}

void StartLoggingIfNecessary(const std::string& directory, const std::string& name,
                             int maximumKilobytes, const StartupQueries& queries) {
    if (LogTrace::StartLoggingInDirectory(directory, name, maximumKilobytes)) {
        // The report runs only when StartLoggingInDirectory returns true.
        WriteStartupReport(queries);
    }
}
