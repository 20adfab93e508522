// velmora-check's command line and what it refuses before it starts a run.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>

#include "cli/CheckOptions.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TempDir.h"

using namespace testing_support;

// Every refused argument gives no options and exit code 2, with a message naming the problem and
// never the value. --token is refused in every spelling, even after --token-env. For an unknown
// option carrying a value, only the option's name is kept.
TEST(CheckOptions, OptionValuesAreNeverEchoed) {
    struct Case {
        std::vector<std::string> arguments;
        const char* message;
    };
    const Case cases[] = {
        {{"--token=SECRET-VALUE"}, "the token is not taken from the command line"},
        {{"--token", "SECRET-VALUE"}, "the token is not taken from the command line"},
        {{"--token="}, "the token is not taken from the command line"},
        {{"--cvs=SECRET-VALUE"}, "unknown option '--cvs=\xE2\x80\xA6'"},
        {{"--quiet=SECRET-VALUE"}, "unknown option '--quiet=\xE2\x80\xA6'"},
        {{"--token-env", "NAME", "--token=SECRET-VALUE"},
         "the token is not taken from the command line"},
        {{"--bogus"}, "unknown option '--bogus'"},
    };
    for (const Case& c : cases) {
        const CheckParse parsed = ParseCheckOptions(c.arguments);
        EXPECT_FALSE(parsed.options);
        EXPECT_EQ(parsed.exitCode, 2);
        EXPECT_NE(parsed.message.find(c.message), std::string::npos) << parsed.message;
        // The check rests on the value's text, which must appear nowhere in the message.
        EXPECT_EQ(parsed.message.find("SECRET"), std::string::npos) << parsed.message;
    }
}

// A bad value is named by its option on both streams, never shown: a ping URL carries the
// check's secret id, and a value whose option was forgotten may be anything.
TEST(CheckCommandLine, BadValuesAreNeverEchoed) {
    // A fixed text that cannot occur in any message, so finding it on either stream means a value
    // was echoed.
    const std::string marker = "MARKER-5f2c";
    struct Case {
        std::vector<std::string> arguments;
        const char* message;
    };
    const Case cases[] = {
        {{"--format", marker}, "option '--format' takes text, json or nagios"},
        {{"--warning", marker}, "option '--warning' needs a number of seconds"},
        {{"--critical", "-" + marker}, "option '--critical' needs a number of seconds"},
        {{"--from-json", "run.json", "--max-age", marker},
         "option '--max-age' needs a number of seconds"},
        {{"--ping-url", "http://hc-ping.example/" + marker},
         "option '--ping-url' needs an https:// URL"},
        {{"--ping-url", "https://hc-ping.example/" + marker + " x"}, "must not contain spaces"},
        {{"--ping-url", "https://hc-ping.example/" + marker + "?x=1"}, "'?' or '#'"},
        {{"https://hc-ping.example/" + marker},
         "is not an option; velmora-check takes options only"},
        {{"--quiet", "--ping-url", "https://hc-ping.example/x", marker},
         "is not an option; velmora-check takes options only"},
        {{"--ping-url=http://hc-ping.example/" + marker},
         "option '--ping-url' needs an https:// URL"},
        {{"--ping-ur=https://hc-ping.example/" + marker},
         "unknown option '--ping-ur=\xE2\x80\xA6'"},
        {{"-w" + marker}, "option '--warning' needs a number of seconds"},
    };
    for (const Case& c : cases) {
        // Each case runs twice. Alone it ends with code 2 and the message on standard error. After
        // --format nagios it ends with code 3 and the message on standard output as well.
        for (const bool plugin : {false, true}) {
            std::vector<std::string> arguments = {VELMORA_CHECK_PATH};
            if (plugin) {
                arguments.insert(arguments.end(), {"--format", "nagios"});
            }
            arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
            ChildProcess check(arguments, {});
            EXPECT_EQ(check.wait(), plugin ? 3 : 2) << c.message;
            // The options before the bad one differ between the two runs, but the message is the
            // same.
            EXPECT_NE(check.errors().find(c.message), std::string::npos) << check.errors();
            if (plugin) {
                EXPECT_NE(check.output().find(c.message), std::string::npos) << check.output();
            }
            EXPECT_EQ(check.output().find(marker), std::string::npos) << check.output();
            EXPECT_EQ(check.errors().find(marker), std::string::npos) << check.errors();
        }
    }
    // The authorize subcommand refuses both a bare argument and --code=value with code 2. Nothing
    // goes to standard output, and its errors carry the "velmora-check authorize: " prefix without
    // the value.
    for (const std::string& argument : {marker, "--code=" + marker}) {
        ChildProcess authorize({VELMORA_CHECK_PATH, "authorize", argument}, {});
        EXPECT_EQ(authorize.wait(), 2);
        EXPECT_EQ(authorize.output(), "");
        EXPECT_NE(authorize.errors().find("velmora-check authorize: "), std::string::npos);
        EXPECT_EQ(authorize.errors().find(marker), std::string::npos) << authorize.errors();
    }
}

// A directory is refused. A file holding only a newline counts as empty. Leading and trailing
// spaces are trimmed, and only the first line is used, so "  sl.abc  \nignored\n" gives "sl.abc".
// Files are made owner-read-only so that only their contents matter.
TEST(CheckOptions, TokenFileProblemsAreNamed) {
    TempDir dir;
    CheckOptions options;
    std::string problem;
    options.tokenFile = dir.path();
    EXPECT_EQ(ReadAccessToken(options, problem), "");
    EXPECT_EQ(problem, "the token file '" + dir.path() + "' is a directory");
    WriteAll(dir.file("empty"), "\n");
    std::filesystem::permissions(dir.file("empty"), std::filesystem::perms::owner_read);
    options.tokenFile = dir.file("empty");
    problem.clear();
    ReadAccessToken(options, problem);
    EXPECT_EQ(problem, "the token file '" + dir.file("empty") + "' is empty");
    WriteAll(dir.file("token"), "  sl.abc  \nignored\n");
    std::filesystem::permissions(dir.file("token"), std::filesystem::perms::owner_read);
    options.tokenFile = dir.file("token");
    problem.clear();
    EXPECT_EQ(ReadAccessToken(options, problem), "sl.abc");
    EXPECT_EQ(problem, "");
}

// OutputPathProblem only inspects a path: a missing file in an existing folder and an existing
// file both pass. The folder must exist and be writable.
TEST(CheckOptions, OutputPathsAreCheckedUpFront) {
    TempDir dir;
    WriteAll(dir.file("existing.csv"), "old");
    std::filesystem::create_directory(dir.file("locked"));
    std::filesystem::permissions(dir.file("locked"), std::filesystem::perms::owner_read |
                                                         std::filesystem::perms::owner_exec);
    EXPECT_EQ(OutputPathProblem(dir.file("new.csv")), "");
    EXPECT_EQ(OutputPathProblem(dir.file("existing.csv")), "");
    EXPECT_EQ(ReadAll(dir.file("existing.csv")), "old") << "checking never truncates";
    EXPECT_EQ(OutputPathProblem(dir.path()), "'" + dir.path() + "' is a directory");
    EXPECT_EQ(OutputPathProblem(dir.file("none/x.csv")),
              "the folder of '" + dir.file("none/x.csv") + "' does not exist");
    if (::geteuid() != 0) {  // root writes anywhere
        EXPECT_EQ(OutputPathProblem(dir.file("locked/x.csv")),
                  "the folder of '" + dir.file("locked/x.csv") + "' is not writable");
    }
    // A file replaced through a rename needs a writable folder, not a writable old file.
    WriteAll(dir.file("read-only.prom"), "old");
    std::filesystem::permissions(dir.file("read-only.prom"), std::filesystem::perms::owner_read);
    EXPECT_EQ(OutputPathProblem(dir.file("read-only.prom")), "");
    if (::geteuid() != 0) {
        // The folder is opened just long enough to create the file, then locked again, so only the
        // folder's permission differs.
        std::filesystem::permissions(dir.file("locked"), std::filesystem::perms::owner_all);
        WriteAll(dir.file("locked/run.json"), "old");
        std::filesystem::permissions(dir.file("locked"), std::filesystem::perms::owner_read |
                                                             std::filesystem::perms::owner_exec);
        EXPECT_EQ(OutputPathProblem(dir.file("locked/run.json")),
                  "the folder of '" + dir.file("locked/run.json") + "' is not writable");
    }
    // Restores the folder's permissions so the temporary folder can be removed.
    std::filesystem::permissions(dir.file("locked"), std::filesystem::perms::owner_all);
}

namespace {

// A loopback port that records whether anybody connected, answering nobody.
class SilentListener {
  public:
    // The socket is non-blocking, so connected() never waits. The port is left 0, so the system
    // picks a free one, which getsockname reads back.
    SilentListener() : _socket(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        // Without its port the listener would see no connection whatever the program did.
        if (::bind(_socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(_socket, 16) != 0 ||
            ::getsockname(_socket, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            ::close(_socket);
            throw std::runtime_error("no loopback listener");
        }
        _port = ntohs(address.sin_port);
    }
    ~SilentListener() { ::close(_socket); }
    SilentListener(const SilentListener&) = delete;
    SilentListener& operator=(const SilentListener&) = delete;

    // Plain http on purpose: the program must refuse such a URL before connecting.
    std::string url() const { return "http://127.0.0.1:" + std::to_string(_port); }
    // With the non-blocking socket, accept returns at once. A connection already queued counts and
    // is closed straight away; an empty queue gives -1, that is, false.
    bool connected() const {
        const int client = ::accept(_socket, nullptr, nullptr);
        if (client >= 0) {
            ::close(client);
        }
        return client >= 0;
    }

  private:
    int _socket;
    int _port = 0;
};

}  // namespace

// Both refusals come before the run: an http API URL ends with code 2 and the exact message, and
// the listener saw no connection. A transcript path in a missing folder ends with "cannot write
// results:" and the folder problem.
TEST(CheckBeforeTheRun, PlainHttpAndUnwritableOutputsEndItAtOnce) {
    const SilentListener listener;
    TempDir dir;
    ChildProcess plain({VELMORA_CHECK_PATH, "--folder", dir.path()},
                       {{"VELMORA_ACCESS_TOKEN", "sl.secret-token-0123456789-0123456789"},
                        {"VELMORA_DROPBOX_API_URL", listener.url()}});
    EXPECT_EQ(plain.wait(), 2);
    EXPECT_EQ(plain.errors(),
              "velmora-check: VELMORA_DROPBOX_API_URL must be an https:// URL; the access token "
              "is never sent unencrypted\n");
    EXPECT_FALSE(listener.connected());

    ChildProcess output(
        {VELMORA_CHECK_PATH, "--folder", dir.path(), "--transcript", dir.file("none/t.txt")},
        {{"VELMORA_ACCESS_TOKEN", "sl.secret-token-0123456789-0123456789"}});
    EXPECT_EQ(output.wait(), 2);
    EXPECT_EQ(output.errors(), "velmora-check: cannot write results: the folder of '" +
                                   dir.file("none/t.txt") + "' does not exist\n");
}

// With no arguments parsing succeeds, and keepFailed is off. Only --keep-failed turns it on, and
// the help text names the option.
TEST(CheckOptions, KeepFailedLeavesEarlierTestFolders) {
    EXPECT_FALSE(ParseCheckOptions({}).options->keepFailed);
    EXPECT_TRUE(ParseCheckOptions({"--keep-failed"}).options->keepFailed);
    EXPECT_NE(ParseCheckOptions({"--help"}).message.find("--keep-failed"), std::string::npos);
}
