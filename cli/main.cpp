// velmora-check: the sync test engine without a window, for servers that run the Dropbox
// client headless, cron and monitoring.
#include <signal.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <iostream>
#include <optional>
#include <utility>

#include "cli/AtomicFile.h"
#include "cli/Authorize.h"
#include "cli/CheckOptions.h"
#include "cli/JsonReport.h"
#include "cli/MonitorSession.h"
#include "cli/NagiosReport.h"
#include "cli/ResultsReport.h"
#include "cli/SavedRun.h"
#include "cli/Verdict.h"
#include "common/ApplicationName.h"
#include "common/Error.h"
#include "common/LogTrace.h"
#include "common/SecretText.h"
#include "common/Text.h"
#include "common/Trace.h"
#include "curl/GlobalScope.h"
#include "dropbox/Dropbox.h"
#include "platform/KernelObjects.h"
#include "startup/StartupReport.h"
#include "tester/AccessTokenCheck.h"
#include "tester/DropboxTest.h"
#include "threads/SyncObjects.h"
#include "windows/ProcessLookup.h"

namespace {

// The interrupt flag the engine polls; set from the signal handlers (lock-free atomics).
std::atomic<bool> g_interrupted{false};
// Set with the flag when the run's time limit passed.
std::atomic<bool> g_timedOut{false};

void OnInterrupt(int) {
    g_interrupted.store(true);
}

void OnTimeLimit(int) {
    g_timedOut.store(true);
    g_interrupted.store(true);
}

void InstallInterruptHandler() {
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND;  // a second Ctrl+C ends the program at once
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

// Stops the run, as an interruption does, once the given seconds have passed.
void StartRunTimeLimit(double seconds) {
    struct sigaction action {};
    action.sa_handler = OnTimeLimit;
    sigemptyset(&action.sa_mask);
    sigaction(SIGALRM, &action, nullptr);
    itimerval timer{};
    timer.it_value.tv_sec = static_cast<time_t>(seconds);
    timer.it_value.tv_usec = static_cast<suseconds_t>((seconds - std::floor(seconds)) * 1e6);
    setitimer(ITIMER_REAL, &timer, nullptr);
}

// Why the Dropbox folder cannot be used, with what to do about it.
std::string DropboxFolderProblem(const std::string& folder) {
    struct stat status {};
    const std::string reason = ::stat(folder.c_str(), &status) != 0 ? strerror(errno)
                               : !S_ISDIR(status.st_mode)           ? "not a folder"
                                                                    : "not usable";
    return "Unable to access the Dropbox folder '" + folder + "' (" + reason +
           "); give its path with --folder";
}

// Whether the token comes from the refresh token that 'authorize' keeps: then a fresh one
// can be had when it expires during the run.
bool TokenFromStoredRefresh(const CheckOptions& options) {
    const char* value = std::getenv(options.tokenVariable.c_str());
    return options.tokenFile.empty() && options.tokenVariable == CheckOptions().tokenVariable &&
           (value == nullptr || Trim(value).empty());
}

std::string RunTimeLimitProblem(const CheckOptions& options) {
    return "the run did not end within its time limit of " +
           SecondsText(options.monitor.runTimeoutSeconds) + " s (--timeout)";
}

// Why a run that the engine did not carry out ended, with the next step where there is one.
std::string RunProblem(const DropboxTest& test, const CheckOptions& options) {
    if (g_timedOut.load()) {
        return RunTimeLimitProblem(options);
    }
    if (g_interrupted.load()) {
        return "interrupted";
    }
    const std::string& problem = test.problem();
    if (problem == "Unable to access the Dropbox folder") {
        return DropboxFolderProblem(options.dropboxFolder);
    }
    if (problem.rfind("Dropbox refused the", 0) == 0) {
        return problem + ": get a new access token, or run 'velmora-check authorize'";
    }
    if (problem.rfind("Unable to create the folder for testing", 0) == 0) {
        return problem + " (is '" + options.dropboxFolder +
               "' the Dropbox folder of the account? Give its path with --folder)";
    }
    return problem;
}

bool WriteOutput(const std::string& path, const std::string& text) {
    try {
        WriteFileAtomically(path, text, 0644);
        return true;
    } catch (const std::exception& e) {
        std::cerr << "velmora-check: unable to write '" << path << "': " << e.what() << "\n";
        return false;
    }
}

// Reports a run saved with --format json again.
int ReplayRun(const CheckOptions& options) {
    MonitorSession monitor(options);
    std::string problem;
    const std::optional<RunRecord> record =
        ReadSavedRun(options.monitor.fromJson, std::time(nullptr), &problem);
    if (!record) {
        return monitor.notCarriedOut("velmora-check: unable to read the run saved in '" +
                                     options.monitor.fromJson + "'" +
                                     (problem.empty() ? "" : ": " + problem));
    }
    return monitor.replay(*record);
}

// The trace log in ~/Velmora_Logging, when that folder exists.
void StartLogging() {
    SetApplicationName("Velmora");
    const char* home = std::getenv("HOME");
    StartLoggingIfNecessary(
        std::string(home != nullptr && *home != '\0' ? home : UserHome().c_str()) +
            "/Velmora_Logging",
        "Velmora.txt");
}

// Why Dropbox does not take the access token, checked as the window checks it before a run;
// empty when it does.
std::string AccessTokenProblem(const std::string& token) {
    try {
        if (const std::optional<std::string> trouble = Velmora::CheckAccessToken(token)) {
            return "velmora-check: unable to reach Dropbox (" + OneLineServerText(*trouble) + ")";
        }
    } catch (const Velmora::AccessTokenRefused& e) {
        return "velmora-check: the access token was refused (" + e.reason() +
               "): get a new one, or run 'velmora-check authorize'";
    }
    return {};
}

// Why the tests cannot start: Dropbox not running, no usable access token, or the run's time
// already up; empty when they can, with the access token in `token` (empty otherwise).
std::string RunStartProblem(const CheckOptions& options, SecretText& token) {
    Windows::DWORD processId = 0;
    if (const Windows::HandleSentry dropbox(Windows::FindProcess("dropbox", &processId));
        dropbox.get() == nullptr) {
        return "Dropbox is not running on this computer.";
    }
    std::string problem;
    token = SecretText(ReadAccessToken(options, problem));
    if (!problem.empty()) {
        return "velmora-check: " + problem;
    }
    problem = AccessTokenProblem(token.reveal());
    if (problem.empty() && g_timedOut.load()) {
        problem = "velmora-check: " + RunTimeLimitProblem(options);
    }
    if (!problem.empty()) {
        token = SecretText();
    }
    return problem;
}

// The engine's settings for this run, and a fresh access token when the stored refresh token
// supplied the first one.
void SetUpTest(DropboxTest& test, const CheckOptions& options) {
    test.setRemoveStaleTestFolders(!options.keepFailed);
    test.setPreciseTiming(options.precise);
    if (TokenFromStoredRefresh(options)) {
        test.setAccessTokenRefresher([] {
            std::string problem;
            std::string fresh = AccessTokenFromStoredRefresh(&problem);
            if (!problem.empty()) {
                TRACE("velmora-check: No fresh access token [%s].\n", problem.c_str());
            }
            return fresh;
        });
    }
}

// Writes the results and the transcript where the options ask; false when one was not written.
bool WriteRunFiles(const DropboxTest& test, const CheckOptions& options) {
    bool written = true;
    if (!options.csvFile.empty()) {
        written =
            WriteOutput(options.csvFile, ResultsCsv(test.results(), options.precise ? 3 : 2)) &&
            written;
    }
    if (!options.transcriptFile.empty()) {
        written = WriteOutput(options.transcriptFile, test.transcript()) && written;
    }
    return written;
}

// Runs the tests until they end or are interrupted, printing the transcript as it grows where
// the report format wants it, then writes the files and reports the run.
int RunTests(DropboxTest& test, const CheckOptions& options, MonitorSession& monitor) {
    std::size_t printed = 0;
    bool runFailed = false;
    test.transcriptChanged.connect([&] {
        if (monitor.streamsTranscript()) {
            std::fwrite(test.transcript().data() + printed, 1, test.transcript().size() - printed,
                        stdout);
            std::fflush(stdout);
        }
        printed = test.transcript().size();
    });
    test.runFailed.connect([&] { runFailed = true; });

    InstallInterruptHandler();
    test.run(&g_interrupted);

    const bool written = WriteRunFiles(test, options);
    // An interrupted run, or one stopped by its time limit, was not carried out either.
    const bool carriedOut = !runFailed && !g_interrupted.load();
    return monitor.finish(test, !carriedOut, written,
                          carriedOut ? std::string() : RunProblem(test, options));
}

// A run of the tests on this computer, reported as the options ask.
int CheckRun(const CheckOptions& options) {
    StartLogging();
    MonitorSession monitor(options);
    if (const std::string problem = Dropbox::CurrentEndpoints().tokenHostProblem();
        !problem.empty()) {
        return monitor.notCarriedOut("velmora-check: " + problem +
                                     "; the access token is never sent unencrypted");
    }
    if (const std::optional<int> status = monitor.checkOutputs()) {
        return *status;
    }
    StartRunTimeLimit(options.monitor.runTimeoutSeconds);
    SecretText token;
    if (const std::string problem = RunStartProblem(options, token); !problem.empty()) {
        return monitor.notCarriedOut(problem);
    }
    DropboxTest test(options.dropboxFolder, token.reveal());
    token = SecretText();  // the engine keeps the only copy it needs
    SetUpTest(test, options);
    return RunTests(test, options, monitor);
}

int CheckMain(int argc, char** argv) {
    if (argc > 1 && std::string(argv[1]) == "authorize") {
        return RunAuthorize(std::vector<std::string>(argv + 2, argv + argc), std::cin, std::cout,
                            std::cerr);
    }
    const CheckParse parsed = ParseCheckOptions(std::vector<std::string>(argv + 1, argv + argc));
    if (!parsed.options) {
        if (parsed.isError && parsed.exitCode == static_cast<int>(NagiosState::Unknown)) {
            std::cout << NagiosUnknownLine(parsed.message.substr(0, parsed.message.find('\n')));
        }
        (parsed.isError ? std::cerr : std::cout) << parsed.message;
        return parsed.exitCode;
    }
    const CheckOptions& options = *parsed.options;
    return options.monitor.fromJson.empty() ? CheckRun(options) : ReplayRun(options);
}

// What escapes a run ends it as not carried out, with its reports and files, instead of
// aborting the program with none.
int Escaped(const std::vector<std::string>& arguments, const std::string& what) {
    const std::string problem = "velmora-check: internal error: " + OneLineServerText(what, 300);
    if (!arguments.empty() && arguments[0] == "authorize") {
        std::cerr << problem << "\n";
        return 2;
    }
    try {
        const CheckParse parsed = ParseCheckOptions(arguments);
        if (parsed.options) {
            MonitorSession monitor(*parsed.options);
            return monitor.notCarriedOut(problem);
        }
    } catch (const std::exception&) {  // NOLINT(bugprone-empty-catch): reported just below
    }
    std::cerr << problem << "\n";
    if (NagiosRequested(arguments)) {
        std::cout << NagiosUnknownLine(problem) << std::flush;
        return static_cast<int>(NagiosState::Unknown);
    }
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    // Before any thread starts, and kept while a run that escaped is reported (it may ping).
    std::optional<curl::GlobalScope> curlGlobal;
    try {
        curlGlobal.emplace();
        return CheckMain(argc, argv);
    } catch (const std::exception& e) {
        return Escaped(arguments, e.what());
    } catch (...) {
        return Escaped(arguments, "an unknown exception");
    }
}
