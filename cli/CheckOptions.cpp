/*
 * Turns velmora-check's command line into a CheckOptions and finds the access token the run will
 * use. ParseCheckOptions builds the option table over a local CheckOptions, so each entry writes
 * straight into that object while ParseOptionTable walks the arguments. Only afterwards does it
 * judge the outcome, in this order: help or version, a reported problem, a stray argument, the
 * monitoring options taken together, files that clash with --from-json, then the default folder.
 * ReadAccessToken tries a token file, then the named environment variable, and last the refresh
 * token stored by 'authorize'.
 */
#include "cli/CheckOptions.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

#include "cli/AtomicFile.h"
#include "cli/Authorize.h"
#include "cli/TokenFile.h"
#include "common/OptionHelp.h"
#include "common/OptionTable.h"
#include "common/Text.h"

// velmora-check's options, writing into `options`. --help and --version end the reading.
OptionTable CheckOptionTable(CheckOptions& options) {
    OptionTable table;
    table.programName = "velmora-check";
    table.helpColumn = 26;
    table.emptyIsMissing = true;
    // The rejected value, the unnamed second argument, is kept out of the message, so a secret
    // given to the wrong option is not echoed.
    table.badValue = [](const std::string& name, const std::string&) {
        return "bad value for option '" + name + "'";
    };
    table.sections.push_back(
        {R"(Usage: velmora-check [options]
       velmora-check authorize [options]

Checks that the Dropbox desktop client on this computer really synchronises.
In a fresh test folder of the Velmora app folder (Apps/Velmora) it makes five
changes and waits, up to 60 seconds each, for the client to carry each one
across: "Upload Folder", "Upload File", "Delete Cloud File", "Download File"
and "Delete Local File". Each transcript line is printed as it happens, then a
table of the results.

Options take their value as "--name value" or "--name=value".

Options:
)",
         {
             {"folder", '\0', "DIR", "the local Dropbox folder (default: ~/Dropbox)",
              TakeText(options.dropboxFolder)},
             {"token-env", '\0', "NAME",
              "read the access token from environment variable NAME "
              "(default: VELMORA_ACCESS_TOKEN)",
              TakeText(options.tokenVariable)},
             {"token-file", '\0', "FILE",
              "read the access token from the first line of FILE instead "
              "(a file of yours, not a link, that only you can read)",
              TakeText(options.tokenFile)},
             {"csv", '\0', "FILE", "also write the results to FILE as CSV",
              TakeText(options.csvFile)},
             {"transcript", '\0', "FILE", "also write the transcript to FILE",
              TakeText(options.transcriptFile)},
             {"quiet", 'q', "", "print only the results table, not the transcript",
              TakeFlag(options.quiet)},
             {"precise", '\0', "",
              "measure how long the client takes to the millisecond "
              "(follows the cloud's changes and the local folder as they "
              "happen; a run takes seconds, not half a minute)",
              TakeFlag(options.precise)},
             {"keep-failed", '\0', "",
              "keep the test folders that earlier runs left behind (by "
              "default each run first removes them, locally and in the "
              "cloud, so a broken client's probe does not pile them up)",
              TakeFlag(options.keepFailed)},
             StoppingOption("help", 'h', "show this text and exit"),
             StoppingOption("version", 'V', "show the version and exit"),
             {.longName = "token",
              .take =
                  [](const std::string&, std::string& problem) {
                      // Declaring --token only to refuse it gives the user this pointed advice
                      // rather than an unknown-option error.
                      problem =
                          "the token is not taken from the command line; use "
                          "--token-env or --token-file";
                      return false;
                  },
              .refused = true},
         }});
    table.sections.push_back({R"(
The token is never taken from the command line, where other users could read
it.

Environment:
  VELMORA_DROPBOX_API_URL, VELMORA_DROPBOX_CONTENT_URL,
  VELMORA_DROPBOX_NOTIFY_URL
                       Dropbox's endpoints (default: its public hosts; the
                       notify host serves the long polls of --precise)
  VELMORA_CA_BUNDLE    a CA file to trust instead of the system store

The Dropbox client must be running (a process named "dropbox"). When the
directory ~/Velmora_Logging exists, a trace log Velmora.txt is written there.
Ctrl+C interrupts the run: the test in progress ends within about half a
second, the test folder is removed within a few more, and the run counts as
not carried out.

Exit status: 0 all five tests passed, 1 some test did not pass, 2 the run
could not be carried out (bad options, no token, Dropbox not running, the
token refused, the cloud out of reach, the test folder not made or uploaded,
a file not written, interrupted or out of time).

Monitoring options (-w, -c and -t as monitoring plugins take them):
)",
                              MonitorOptionEntries(options.monitor)});
    table.closingText = MonitorClosingText();
    return table;
}

// The password entry of the effective user comes first, and HOME only when that lookup fails. With
// neither, the result is empty and the default folder becomes "/Dropbox".
std::string UserHome() {
    const passwd* entry = ::getpwuid(::geteuid());
    if (entry != nullptr && entry->pw_dir != nullptr) {
        return entry->pw_dir;
    }
    const char* home = std::getenv("HOME");
    return home != nullptr ? home : "";
}

CheckParse ParseCheckOptions(const std::vector<std::string>& arguments) {
    CheckOptions options;
    // Decided from the raw arguments before parsing, so arguments that fail to parse are still
    // answered with 3 when the nagios format was asked for, and with 2 otherwise.
    const int badInput = NagiosRequested(arguments) ? 3 : 2;
    auto fail = [badInput](const std::string& message) {
        return CheckParse{std::nullopt,
                          "velmora-check: " + message + "\nTry 'velmora-check --help'.\n", badInput,
                          true};
    };
    const OptionTable table = CheckOptionTable(options);
    const OptionOutcome outcome = ParseOptionTable(table, arguments);
    // Help and version are the only stopping options. Their text goes to standard output with exit
    // status 0, or 3 under the nagios format.
    if (outcome.stoppedBy != nullptr) {
        return {std::nullopt,
                outcome.stoppedBy->longName == "help" ? OptionHelpText(table) : VersionText(),
                badInput == 3 ? 3 : 0};
    }
    if (!outcome.problem.empty()) {
        return fail(outcome.problem);
    }
    // The position counts from 1: a stray argument at index 2 is reported as argument 3.
    if (outcome.stray) {
        const std::string& stray = arguments[*outcome.stray];
        if (stray.empty() || stray[0] != '-') {
            // Most likely a value whose option is missing or misspelt: a ping URL or a path,
            // so it is counted, not shown.
            return fail("argument " + std::to_string(*outcome.stray + 1) +
                        " is not an option; velmora-check takes options only ('authorize' "
                        "comes first)");
        }
        // An option's value is never echoed: "--bogus=SECRET" must not print the secret.
        const std::string name = OptionNameOnly(stray);
        // When the option name is shorter than the argument, the argument carried "=value". The
        // value is then replaced by a fixed mark after the '=', so "--bogus=x" is shown as
        // "--bogus=" followed by that mark.
        return fail("unknown option '" + name +
                    (name.size() < stray.size() ? "=\xE2\x80\xA6'" : "'"));
    }
    // Cross-option rules run only after every option is taken, so the order of options on the
    // command line does not matter to them.
    if (std::string error; !CheckMonitorOptions(options.monitor, &error)) {
        return fail(error);
    }
    // A saved run has no results file or transcript file to write: they come from a run.
    for (const auto& [option, file] : {std::pair{"--csv", &options.csvFile},
                                       std::pair{"--transcript", &options.transcriptFile}}) {
        // Each of --csv and --transcript is refused alongside --from-json, and the message names
        // the option that clashed.
        if (!options.monitor.fromJson.empty() && !file->empty()) {
            return fail(std::string(option) +
                        " writes a run as it happens; it cannot be used with --from-json");
        }
    }
    // The default is filled in only after parsing, so an explicit --folder always wins.
    if (options.dropboxFolder.empty()) {
        options.dropboxFolder = UserHome() + "/Dropbox";
    }
    // No message and exit code 0: the run goes ahead with these options.
    return {options, "", 0};
}

std::string ReadAccessToken(const CheckOptions& options, std::string& problem) {
    if (!options.tokenFile.empty()) {
        // When a token file is given, it is the only source tried: its token and its problem are
        // returned as they are.
        TokenFile file = ReadTokenFile(options.tokenFile);
        problem = file.problem;
        return std::move(file.token);
    }
    const char* value = std::getenv(options.tokenVariable.c_str());
    std::string token = value != nullptr ? Trim(value) : std::string();
    // The stored refresh token is tried only when the default variable name is in use and that
    // variable is empty. A user who named another variable gets the plain no-token message
    // instead.
    if (token.empty() && options.tokenVariable == CheckOptions().tokenVariable) {
        // Lasting access: a fresh access token from the refresh token of 'authorize'.
        token = AccessTokenFromStoredRefresh(&problem);
        // A token, or a refresh that failed, ends the search. Empty with no problem means nothing
        // is stored, and the generic message below is set.
        if (!token.empty() || !problem.empty()) {
            return token;
        }
    }
    if (token.empty()) {
        problem = "no access token: set " + options.tokenVariable +
                  ", use --token-file, or run 'velmora-check authorize'";
    }
    return token;
}

// Forwards unchanged to OutputFileProblem.
std::string OutputPathProblem(const std::string& path) {
    return OutputFileProblem(path);
}
