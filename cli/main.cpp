// velmora-check: the sync test engine without a window, for servers that run the Dropbox
// client headless, cron and monitoring.
#include <curl/curl.h>
#include <signal.h>

#include <string.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <iostream>

#include "app/StartupReport.h"
#include "cli/CheckOptions.h"
#include "cli/ResultsReport.h"
#include "common/ApplicationName.h"
#include "common/Error.h"
#include "common/Files.h"
#include "common/LogTrace.h"
#include "common/Text.h"
#include "platform/KernelObjects.h"
#include "tester/AccessTokenCheck.h"
#include "tester/DropboxTest.h"
#include "windows/ProcessLookup.h"

namespace {

constexpr int kAllPassed = 0;
constexpr int kSomeNotPassed = 1;
constexpr int kNotCarriedOut = 2;

// The interrupt flag the engine polls; set from the signal handler (lock-free atomic).
std::atomic<bool> g_interrupted{false};

void OnInterrupt(int) {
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

std::string ReadToken(const CheckOptions& options, std::string& problem) {
    if (!options.tokenFile.empty()) {
        std::ifstream in(options.tokenFile);
        if (!in) {
            problem = "cannot read the token file '" + options.tokenFile + "'";
            return {};
        }
        std::string line;
        std::getline(in, line);
        std::string token = Trim(line);
        if (token.empty()) {
            problem = "the token file '" + options.tokenFile + "' is empty";
        }
        return token;
    }
    const char* value = std::getenv(options.tokenVariable.c_str());
    std::string token = value != nullptr ? Trim(value) : std::string();
    if (token.empty()) {
        problem = "no access token: set " + options.tokenVariable + " or use --token-file";
    }
    return token;
}

bool WriteOutput(const std::string& path, const std::string& text) {
    try {
        WriteToFile(path.c_str(), text.data(), text.size(), false, false);
        return true;
    } catch (const Brisvane::Error& e) {
        std::cerr << "velmora-check: unable to write '" << path << "': " << e.message() << "\n";
        return false;
    }
}

}  // namespace

int main(int argc, char** argv) {
    const CheckParse parsed = ParseCheckOptions(std::vector<std::string>(argv + 1, argv + argc));
    if (!parsed.options) {
        (parsed.exitCode == 0 ? std::cout : std::cerr) << parsed.message;
        return parsed.exitCode;
    }
    const CheckOptions& options = *parsed.options;
    curl_global_init(CURL_GLOBAL_DEFAULT);
    SetApplicationName("Velmora");
    const char* home = std::getenv("HOME");
    StartLoggingIfNecessary(
        std::string(home != nullptr && *home != '\0' ? home : UserHome().c_str()) +
            "/Velmora_Logging",
        "Velmora.txt");

    Windows::DWORD processId = 0;
    Windows::HANDLE const dropbox = Windows::FindProcess("dropbox", &processId);
    if (dropbox == nullptr) {
        std::cerr << "Dropbox is not running on this computer.\n";
        return kNotCarriedOut;
    }
    Windows::CloseHandle(dropbox);

    std::string problem;
    std::string token = ReadToken(options, problem);
    if (!problem.empty()) {
        std::cerr << "velmora-check: " << problem << "\n";
        return kNotCarriedOut;
    }
    // The window checks the token the same way before it starts a run.
    try {
        Velmora::CheckAccessToken(token);
    } catch (const Brisvane::Error& e) {
        explicit_bzero(token.data(), token.size());
        std::cerr << "velmora-check: " << e.message() << ".\n";
        return kNotCarriedOut;
    }

    DropboxTest test(options.dropboxFolder, token);
    explicit_bzero(token.data(), token.size());  // the engine keeps the only copy it needs
    std::size_t printed = 0;
    bool runFailed = false;
    test.transcriptChanged.connect([&] {
        if (!options.quiet) {
            std::fwrite(test.transcript().data() + printed, 1, test.transcript().size() - printed,
                        stdout);
            std::fflush(stdout);
        }
        printed = test.transcript().size();
    });
    test.runFailed.connect([&] { runFailed = true; });

    InstallInterruptHandler();
    test.run(&g_interrupted);

    std::cout << (options.quiet ? "" : "\n") << ResultsTable(test.results());
    bool written = true;
    if (!options.csvFile.empty()) {
        written = WriteOutput(options.csvFile, ResultsCsv(test.results())) && written;
    }
    if (!options.transcriptFile.empty()) {
        written = WriteOutput(options.transcriptFile, test.transcript()) && written;
    }
    if (runFailed || !written) {
        return kNotCarriedOut;
    }
    bool allPassed = test.results().size() == 5;
    for (const TestResult& result : test.results()) {
        allPassed = allPassed && result.outcome == 1;
    }
    return allPassed ? kAllPassed : kSomeNotPassed;
}
