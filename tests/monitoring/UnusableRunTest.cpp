// Runs that cannot be carried out and bad arguments, as each format reports them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "cli/JsonReport.h"
#include "tests/monitoring/CheckEnvironment.h"
#include "tests/monitoring/PingListener.h"
#include "tests/support/ChildProcess.h"

using namespace testing_support;

namespace {

// The path is single-quoted for the shell. The result is "valid" or "invalid" so a failed
// EXPECT_EQ reads plainly. A missing file fails the redirection and also yields "invalid".
std::string PromtoolCheck(const std::string& file) {
    return std::system(("promtool check metrics < '" + file + "' >/dev/null 2>&1").c_str()) == 0
               ? "valid"
               : "invalid";
}

}  // namespace

// The same missing token is run through the three output modes. Text exits 2 with empty stdout,
// JSON exits 2 with a document, and the plugin exits 3, the Nagios UNKNOWN code.
TEST(UnusableRun, EachFormatReportsAMissingTokenAsNotCarriedOut) {
    DropboxSimFixture sim({true, 200, {}});  // a running "dropbox", so the token is missed
    TempDir config;
    PingListener listener(SimCertificate(sim), SimKey(sim));
    // An empty token is what makes the run impossible.
    const auto environment = CheckEnvironment(sim, config, "");
    const std::string ping = listener.url("127.0.0.1", "/ping/abc");
    const std::string textfile = config.file("velmora.prom");

    ChildProcess text({VELMORA_CHECK_PATH, "--folder", sim.localFolder(), "--ping-url", ping,
                       "--prometheus-textfile", textfile},
                      environment);
    EXPECT_EQ(text.wait(), 2);
    EXPECT_EQ(text.output(), "");
    EXPECT_NE(text.errors().find("velmora-check: no access token"), std::string::npos)
        << text.errors();
    // The textfile is still written for a run that was not carried out, and it must be valid
    // metrics with velmora_run_success 0.
    EXPECT_EQ(PromtoolCheck(textfile), "valid");
    EXPECT_NE(ReadAll(textfile).find("velmora_run_success 0\n"), std::string::npos);

    ChildProcess json({VELMORA_CHECK_PATH, "--folder", sim.localFolder(), "--format", "json"},
                      environment);
    EXPECT_EQ(json.wait(), 2);
    for (const char* field : {"\"carried_out\": false", "\"problem\": \"velmora-check: no access",
                              "\"results\": []", "\"exit_status\": 2"}) {
        EXPECT_NE(json.output().find(field), std::string::npos) << field << json.output();
    }

    ChildProcess nagios({VELMORA_CHECK_PATH, "--folder", sim.localFolder(), "--format", "nagios"},
                        environment);
    EXPECT_EQ(nagios.wait(), 3);
    EXPECT_EQ(nagios.output().rfind("VELMORA UNKNOWN - velmora-check: no access token", 0), 0U)
        << nagios.output();
    EXPECT_NE(nagios.output().find(" | 'upload_folder'=U;;;0;65 "), std::string::npos);

    // The text run pinged its start and then its failure, with the reason.
    const std::vector<ReceivedPing> pings = listener.pings();
    // Only the first, text, run was given --ping-url, so exactly two pings arrive: start, then
    // fail.
    ASSERT_EQ(pings.size(), 2U);
    EXPECT_EQ(pings[0].path, "/ping/abc/start");
    EXPECT_EQ(pings[1].path, "/ping/abc/fail");
    // The failure ping's body begins with the same reason that went to stderr.
    EXPECT_EQ(pings[1].body.rfind("velmora-check: no access token", 0), 0U) << pings[1].body;
}

TEST(UnusableRun, APingTargetThatIsDownIsReportedAndChangesNothing) {
    DropboxSimFixture sim({true, 200, {}});
    TempDir config;
    std::string downUrl;
    {
        const PingListener gone(SimCertificate(sim), SimKey(sim));
        downUrl = gone.url("127.0.0.1", "/ping/abc");
    }
    ChildProcess check({VELMORA_CHECK_PATH, "--folder", sim.localFolder(), "--format", "nagios",
                        "--ping-url", downUrl},
                       CheckEnvironment(sim, config, ""));
    // The failed pings do not change the outcome: still UNKNOWN with exit 3, caused by the missing
    // token.
    EXPECT_EQ(check.wait(), 3);
    EXPECT_EQ(check.output().rfind("VELMORA UNKNOWN - velmora-check: no access token", 0), 0U);
    // Both the start ping and the failure ping are reported on stderr.
    EXPECT_NE(check.errors().find("velmora-check: the start ping to https://127.0.0.1 failed: "),
              std::string::npos)
        << check.errors();
    EXPECT_NE(check.errors().find("velmora-check: the failure ping to https://127.0.0.1 failed: "),
              std::string::npos);
}

// With a running client and a good token, only the textfile or the JSON file can stop the
// run: it ends before the transcript starts, and the files that can be written still say why.
TEST(UnusableRun, AnUnwritableTextfileOrJsonFileEndsItBeforeTheRun) {
    DropboxSimFixture sim({true, 200, {}});
    TempDir dir;
    const auto environment = CheckEnvironment(sim, dir, sim.token());
    struct Case {
        std::vector<std::string> outputs;
        std::string problem;
        std::string written;  // an output file that is written all the same
        const char* says;     // what it says
    };
    // In the first case the textfile's folder is missing while the JSON file can be written. In
    // the second case the JSON path is a directory while the textfile can be written. In each case
    // the writable file must still record the problem.
    const Case cases[] = {
        {{"--prometheus-textfile", dir.file("none/velmora.prom"), "--json-file",
          dir.file("run.json")},
         "the folder of '" + dir.file("none/velmora.prom") + "' does not exist",
         dir.file("run.json"),
         "\"problem\": \"velmora-check: cannot write results: the folder"},
        {{"--json-file", dir.path(), "--prometheus-textfile", dir.file("velmora.prom")},
         "'" + dir.path() + "' is a directory",
         dir.file("velmora.prom"),
         "velmora_run_success 0\n"},
    };
    for (const Case& c : cases) {
        // Each case runs twice, once in plain mode and once in plugin mode, to check the exit
        // status and stdout of each.
        for (const bool plugin : {false, true}) {
            // Removing the file first ensures the check at the end of the loop sees a file written
            // by this run.
            std::filesystem::remove(c.written);
            std::vector<std::string> arguments = {VELMORA_CHECK_PATH, "--folder",
                                                  sim.localFolder()};
            arguments.insert(arguments.end(), c.outputs.begin(), c.outputs.end());
            if (plugin) {
                arguments.insert(arguments.end(), {"--format", "nagios"});
            }
            ChildProcess check(arguments, environment);
            EXPECT_EQ(check.wait(), plugin ? 3 : 2) << c.problem;
            const std::string message = "velmora-check: cannot write results: " + c.problem;
            // stderr must hold exactly the one line of the message and nothing else.
            EXPECT_EQ(check.errors(), message + "\n");
            // Every perfdata item is U because no test was started.
            EXPECT_EQ(check.output(), plugin ? "VELMORA UNKNOWN - " + message +
                                                   " | 'upload_folder'=U;;;0;65 "
                                                   "'upload_file'=U;;;0;65 "
                                                   "'delete_cloud_file'=U;;;0;65 "
                                                   "'download_file'=U;;;0;65 "
                                                   "'delete_local_file'=U;;;0;65\n"
                                             : "")
                << "the run must not have started";
            EXPECT_NE(ReadAll(c.written).find(c.says), std::string::npos) << c.written;
        }
    }
    // The last run of the second case left velmora.prom behind, and it must pass promtool.
    EXPECT_EQ(PromtoolCheck(dir.file("velmora.prom")), "valid");
}

TEST(UnusableRun, BadArgumentsAreUnknownForThePluginAndTwoOtherwise) {
    struct Case {
        std::vector<std::string> arguments;
        int status;
        const char* line;  // the plugin's status line, when one is due
    };
    // --format nagios comes before the bad option so the plugin mode is already known when parsing
    // fails. An empty line means no status line is checked. --version prints the version even in
    // plugin mode, but exits with 3 there.
    const Case cases[] = {
        {{"--warning", "soon"}, 2, ""},
        {{"--format", "nagios", "--warning", "soon"},
         3,
         "VELMORA UNKNOWN - velmora-check: option '--warning' needs a number of seconds (0 or "
         "more)\n"},
        {{"--format", "nagios", "--ping-url", "http://ping.example/x"},
         3,
         "VELMORA UNKNOWN - velmora-check: option '--ping-url' needs an https:// URL\n"},
        {{"--format", "yaml"}, 2, ""},
        {{"--format", "nagios", "--version"}, 3, ""},
        {{"--version"}, 0, ""},
    };
    for (const Case& c : cases) {
        std::vector<std::string> arguments = {VELMORA_CHECK_PATH};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        ChildProcess check(arguments, {});
        EXPECT_EQ(check.wait(), c.status) << c.arguments[1];
        if (*c.line != '\0') {
            EXPECT_EQ(check.output(), c.line);
        }
        // A version case prints "velmora-check <version>" on stdout. Every other case must point
        // to --help on stderr.
        if (c.arguments.back() == "--version") {
            EXPECT_EQ(check.output(), "velmora-check " VELMORA_VERSION "\n");
        } else {
            EXPECT_NE(check.errors().find("Try 'velmora-check --help'."), std::string::npos);
        }
    }
}

TEST(UnusableRun, ASavedRunThatCannotBeReadIsNotCarriedOut) {
    TempDir dir;
    WriteAll(dir.file("run.json"), "{\"program\": \"something else\"}");
    ChildProcess bad(
        {VELMORA_CHECK_PATH, "--from-json", dir.file("run.json"), "--format", "nagios"}, {});
    // An unreadable saved run is UNKNOWN with all five items as U, because no results could be
    // read.
    EXPECT_EQ(bad.wait(), 3);
    EXPECT_EQ(bad.output(), "VELMORA UNKNOWN - velmora-check: unable to read the run saved in '" +
                                dir.file("run.json") +
                                "': not a velmora-check JSON report | 'upload_folder'=U;;;0;65 "
                                "'upload_file'=U;;;0;65 'delete_cloud_file'=U;;;0;65 "
                                "'download_file'=U;;;0;65 'delete_local_file'=U;;;0;65\n");
    ChildProcess missing({VELMORA_CHECK_PATH, "--from-json", dir.file("none.json")}, {});
    // Without --format nagios the same kind of failure exits with 2 and explains itself on stderr.
    EXPECT_EQ(missing.wait(), 2);
    EXPECT_NE(missing.errors().find("unable to read the run saved in"), std::string::npos);
}

TEST(UnusableRun, ASavedRunOlderThanMaxAgeIsUnknown) {
    RunRecord record;
    record.version = "1.3.0.49";
    // The run ended about 7200 s ago. A --max-age of 3600 makes it stale and 9000 keeps it fresh.
    // The "72" prefix allows the clock to move a little before the check reads it.
    record.endTime = std::time(nullptr) - 7200;
    record.startTime = record.endTime - 28;
    record.seconds = 28.0;
    record.folder = "/home/probe/Dropbox";
    for (const char* name : {"Upload Folder", "Upload File", "Delete Cloud File", "Download File",
                             "Delete Local File"}) {
        record.results.push_back({name, Outcome::Passed, 5.5});
    }
    TempDir dir;
    WriteAll(dir.file("run.json"), JsonReport(record, 0));
    ChildProcess stale({VELMORA_CHECK_PATH, "--from-json", dir.file("run.json"), "--format",
                        "nagios", "--max-age", "3600"},
                       {});
    EXPECT_EQ(stale.wait(), 3);
    EXPECT_EQ(stale.output().rfind("VELMORA UNKNOWN - the last run ended 72", 0), 0U)
        << stale.output();
    // Even when stale, the perfdata comes from the saved results, so Upload Folder shows its
    // 5.50s.
    EXPECT_NE(stale.output().find("longer than --max-age allows | 'upload_folder'=5.50s"),
              std::string::npos);
    ChildProcess fresh({VELMORA_CHECK_PATH, "--from-json", dir.file("run.json"), "--format",
                        "nagios", "--max-age", "9000"},
                       {});
    EXPECT_EQ(fresh.wait(), 0);
    // seconds = 28.0 is printed with two decimals as 28.00.
    EXPECT_EQ(fresh.output().rfind("VELMORA OK - 5 of 5 tests passed in 28.00 s | ", 0), 0U)
        << fresh.output();
}
