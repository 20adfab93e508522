// What velmora-check reads and writes besides the network: token files, saved runs and
// result files of every kind a path can name.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "cli/AtomicFile.h"
#include "cli/CheckOptions.h"
#include "cli/JsonReport.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TempDir.h"

using namespace testing_support;
namespace fs = std::filesystem;

namespace {

// Waits for the program for up to a minute, then kills it: a program that blocks on its
// input fails the test instead of hanging it.
int Finish(ChildProcess& process) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (process.running() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return process.running() ? process.stop(SIGKILL, std::chrono::milliseconds(0)) : process.wait();
}

void WritePrivate(const std::string& path, const std::string& text) {
    WriteAll(path, text);
    ::chmod(path.c_str(), 0600);
}

// A FIFO that holds a line and has a writer, so that a reader that opens it is not held up
// at the open but only at the read.
class FilledFifo {
  public:
    explicit FilledFifo(const std::string& path, const std::string& text) {
        ::mkfifo(path.c_str(), 0600);
        _fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK);
        if (_fd < 0 || ::write(_fd, text.data(), text.size()) < 0) {
            throw std::runtime_error("no FIFO");
        }
    }
    ~FilledFifo() { ::close(_fd); }
    FilledFifo(const FilledFifo&) = delete;
    FilledFifo& operator=(const FilledFifo&) = delete;

  private:
    int _fd = -1;
};

RunRecord PassedRun() {
    RunRecord record;
    record.version = "1.3.0.49";
    record.endTime = std::time(nullptr) - 60;
    record.startTime = record.endTime - 28;
    record.seconds = 28.0;
    record.folder = "/home/probe/Dropbox";
    for (const char* name : {"Upload Folder", "Upload File", "Delete Cloud File", "Download File",
                             "Delete Local File"}) {
        record.results.push_back({name, Outcome::Passed, 5.5});
    }
    return record;
}

}  // namespace

// The token file is a secret of the user's: read as text from a small private regular file
// of theirs, and never waited on.
TEST(TokenFile, OnlyASmallPrivateRegularFileIsRead) {
    TempDir dir;
    WritePrivate(dir.file("plain"), "sl.abc\n");
    WritePrivate(dir.file("bom"), "\xEF\xBB\xBF\r\n\n  sl.bom-token  \r\nignored\n");
    WritePrivate(dir.file("blank"), "\xEF\xBB\xBF\n \n");
    WriteAll(dir.file("shared"), "sl.abc\n");
    ::chmod(dir.file("shared").c_str(), 0640);
    fs::create_symlink(dir.file("plain"), dir.file("link"));
    WritePrivate(dir.file("huge"), "sl." + std::string(70000, 'x') + "\n");
    const FilledFifo fifo(dir.file("fifo"), "sl.fifo\n");

    struct Case {
        std::string file;
        std::string token;
        std::string problem;  // after "the token file 'FILE' "
    };
    const Case cases[] = {
        {dir.file("plain"), "sl.abc", ""},
        {dir.file("bom"), "sl.bom-token", ""},
        {dir.file("blank"), "", "is empty"},
        {dir.path(), "", "is a directory"},
        {dir.file("shared"), "",
         "can be read by others (mode 0640); refusing to use it: make it private with "
         "'chmod 600 " +
             dir.file("shared") + "'"},
        {dir.file("link"), "", "is a symbolic link; name the file itself"},
        {dir.file("huge"), "", "is larger than 64 KiB"},
        {dir.file("fifo"), "", "is not a regular file"},
        {"/dev/zero", "", "is not a regular file"},
        {dir.file("none"), "", "cannot be read: No such file or directory"},
    };
    for (const Case& c : cases) {
        CheckOptions options;
        options.tokenFile = c.file;
        std::string problem;
        EXPECT_EQ(ReadAccessToken(options, problem), c.token) << c.file;
        EXPECT_EQ(problem, c.problem.empty() ? "" : "the token file '" + c.file + "' " + c.problem)
            << c.file;
    }
}

// A file that belongs to somebody else is refused even when it is private: another user
// could change the token that this one's runs use.
TEST(TokenFile, AFileOfAnotherUserIsRefused) {
    TempDir dir;
    std::string path = dir.file("token");
    WritePrivate(path, "sl.abc\n");
    if (::geteuid() != 0) {
        path = "/etc/passwd";  // root's: a user cannot give a file away
    } else {
        ASSERT_EQ(::chown(path.c_str(), 65534, static_cast<gid_t>(-1)), 0);
    }
    CheckOptions options;
    options.tokenFile = path;
    std::string problem;
    EXPECT_EQ(ReadAccessToken(options, problem), "");
    EXPECT_EQ(problem, "the token file '" + path + "' belongs to another user");
}

// A saved run is checked as strictly as a live one before it is reported again.
TEST(SavedRun, WhatCannotBeAGenuineRunIsUnknown) {
    TempDir dir;
    auto save = [&](const std::string& name, const RunRecord& record) {
        WriteAll(dir.file(name), JsonReport(record, 0));
        return dir.file(name);
    };
    RunRecord duplicated = PassedRun();
    for (TestResult& result : duplicated.results) {
        result.name = "Upload Folder";
    }
    RunRecord reordered = PassedRun();
    std::swap(reordered.results[1], reordered.results[2]);
    RunRecord longName = PassedRun();
    longName.results[4].name = std::string(5000, 'N');
    RunRecord negative = PassedRun();
    negative.results[3].seconds = -4.0;
    RunRecord huge = PassedRun();
    huge.results[0].seconds = 1e300;
    RunRecord future = PassedRun();
    future.endTime = 4083667200;  // 2099-05-28T16:00:00Z
    future.startTime = future.endTime - 28;
    RunRecord backwards = PassedRun();
    backwards.startTime = backwards.endTime + 60;
    RunRecord longRun = PassedRun();
    longRun.seconds = 1e300;
    const FilledFifo fifo(dir.file("fifo"), "{}\n");
    WriteAll(dir.file("large.json"), std::string(5 << 20, ' '));

    struct Case {
        std::string file;
        std::string problem;  // after "unable to read the run saved in 'FILE': "
    };
    const Case cases[] = {
        {save("duplicated.json", duplicated), "its results are not the five tests in order"},
        {save("reordered.json", reordered), "its results are not the five tests in order"},
        {save("long-name.json", longName), "its results are not the five tests in order"},
        {save("negative.json", negative), "Download File took an impossible time"},
        {save("huge.json", huge), "Upload Folder took an impossible time"},
        {save("future.json", future), "it ends in the future (2099-05-28T16:00:00Z)"},
        {save("backwards.json", backwards), "it ends before it starts"},
        {save("long-run.json", longRun), "the run took an impossible time"},
        {dir.path(), "Is a directory"},
        {dir.file("fifo"), "not a regular file"},
        {"/dev/zero", "not a regular file"},
        {dir.file("large.json"), "larger than 4 MiB"},
    };
    for (const Case& c : cases) {
        ChildProcess check({VELMORA_CHECK_PATH, "--from-json", c.file, "--format", "nagios"}, {});
        EXPECT_EQ(Finish(check), 3) << c.file;
        const std::string line =
            "VELMORA UNKNOWN - velmora-check: unable to read the run saved in '" + c.file +
            "': " + c.problem + " | ";
        EXPECT_EQ(check.output().substr(0, line.size()), line) << check.output();
    }
    ChildProcess genuine(
        {VELMORA_CHECK_PATH, "--from-json", save("run.json", PassedRun()), "--format", "nagios"},
        {});
    EXPECT_EQ(Finish(genuine), 0) << genuine.output();
}

// The monitoring user reads the saved run of the service user: when it may not, the message
// names the system's reason.
TEST(SavedRun, AnUnreadableFileNamesTheSystemsError) {
    TempDir dir;
    ::chmod(dir.path().c_str(), 0755);
    WriteAll(dir.file("last-run.json"), JsonReport(PassedRun(), 0));
    // Root reads any file: it runs the check as nobody, as the monitoring user would be.
    std::vector<std::string> arguments = {VELMORA_CHECK_PATH, "--from-json",
                                          dir.file("last-run.json"), "--format", "nagios"};
    if (::geteuid() == 0) {
        ::chmod(dir.file("last-run.json").c_str(), 0600);
        arguments.insert(arguments.begin(),
                         {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
    } else {
        ::chmod(dir.file("last-run.json").c_str(), 0);
    }
    ChildProcess check(arguments, {});
    EXPECT_EQ(Finish(check), 3);
    const std::string line = "VELMORA UNKNOWN - velmora-check: unable to read the run saved in '" +
                             dir.file("last-run.json") + "': Permission denied | ";
    EXPECT_EQ(check.output().substr(0, line.size()), line) << check.output();
}

// The CSV and transcript files are written when the tests run; a saved run has neither run.
TEST(SavedRun, CsvAndTranscriptFilesAreRefused) {
    TempDir dir;
    WriteAll(dir.file("run.json"), JsonReport(PassedRun(), 0));
    for (const char* option : {"--csv", "--transcript"}) {
        ChildProcess check({VELMORA_CHECK_PATH, "--from-json", dir.file("run.json"), option,
                            dir.file("out"), "--format", "nagios"},
                           {});
        EXPECT_EQ(Finish(check), 3) << option;
        EXPECT_NE(check.errors().find(std::string(option) +
                                      " writes a run as it happens; it cannot be used with "
                                      "--from-json"),
                  std::string::npos)
            << check.errors();
        EXPECT_FALSE(fs::exists(dir.file("out")));
    }
}

// Every result file is replaced in one step when it is a regular file or missing, written in
// place when it is a FIFO or a device (a pipe, /dev/null), and refused otherwise: never
// followed through a symbolic link to another file.
TEST(ResultFile, EachKindOfTargetIsWrittenSafely) {
    TempDir dir;
    WriteAll(dir.file("old.csv"), "old");
    fs::create_hard_link(dir.file("old.csv"), dir.file("other-name.csv"));
    WriteAll(dir.file("victim"), "precious");
    fs::create_symlink(dir.file("victim"), dir.file("link.csv"));
    ::mkfifo(dir.file("pipe").c_str(), 0600);
    fs::create_symlink(dir.file("pipe"), dir.file("stdout"));  // as /dev/stdout is
    const std::string longName = dir.file(std::string(246, 'n') + ".prom");

    WriteFileAtomically(dir.file("new.csv"), "new", 0644);
    EXPECT_EQ(ReadAll(dir.file("new.csv")), "new");
    WriteFileAtomically(dir.file("old.csv"), "replaced", 0644);
    EXPECT_EQ(ReadAll(dir.file("old.csv")), "replaced");
    EXPECT_EQ(ReadAll(dir.file("other-name.csv")), "old") << "written in place";
    WriteFileAtomically(longName, "long", 0644);
    EXPECT_EQ(ReadAll(longName), "long");

    EXPECT_THROW(WriteFileAtomically(dir.file("link.csv"), "new", 0644), std::runtime_error);
    EXPECT_EQ(ReadAll(dir.file("victim")), "precious");
    EXPECT_TRUE(fs::is_symlink(dir.file("link.csv")));
    EXPECT_THROW(WriteFileAtomically(dir.path(), "new", 0644), std::runtime_error);

    for (const std::string& path : {dir.file("pipe"), dir.file("stdout")}) {
        const int reader = ::open(dir.file("pipe").c_str(), O_RDONLY | O_NONBLOCK);
        ASSERT_GE(reader, 0);
        WriteFileAtomically(path, "through the pipe", 0644);
        char buffer[64] = {};
        EXPECT_EQ(::read(reader, buffer, sizeof buffer - 1), 16) << path;
        EXPECT_STREQ(buffer, "through the pipe");
        ::close(reader);
        EXPECT_EQ(fs::status(dir.file("pipe")).type(), fs::file_type::fifo) << path;
    }
    // Nobody reads the pipe: refused, not waited on.
    EXPECT_THROW(WriteFileAtomically(dir.file("pipe"), "x", 0644), std::runtime_error);
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(dir.path())) {
        left.push_back(entry.path().filename());
    }
    EXPECT_EQ(left.size(), 8U) << "no temporary file is left behind";
}

// /dev/null stays the device whoever writes to it (root could rename over it).
TEST(ResultFile, DevNullStaysADevice) {
    WriteFileAtomically("/dev/null", "discarded", 0644);
    EXPECT_EQ(fs::status("/dev/null").type(), fs::file_type::character);
}

// The check before the run sees what the write at its end would refuse, so a run is not
// wasted on a result that cannot be kept.
TEST(ResultFile, ThePreRunCheckRefusesWhatTheWriteWould) {
    TempDir dir;
    WriteAll(dir.file("victim"), "precious");
    fs::create_symlink(dir.file("victim"), dir.file("link.csv"));
    struct Case {
        std::string path;
        std::string problem;
    };
    const Case cases[] = {
        {dir.file("link.csv"), "'" + dir.file("link.csv") + "' is a symbolic link"},
        {dir.file(std::string(300, 'n')),
         "'" + dir.file(std::string(300, 'n')) + "': File name too long"},
        {dir.file(std::string(250, 'n') + ".prom"), ""},
        {"/dev/null", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(OutputPathProblem(c.path), c.problem) << c.path;
    }
    for (const char* option : {"--csv", "--transcript", "--json-file", "--prometheus-textfile"}) {
        ChildProcess check({VELMORA_CHECK_PATH, "--folder", dir.path(), option,
                            dir.file("link.csv"), "--format", "nagios"},
                           {{"VELMORA_ACCESS_TOKEN", "sl.secret-token-0123456789-0123456789"}});
        EXPECT_EQ(Finish(check), 3) << option;
        EXPECT_NE(check.output().find("cannot write results: '" + dir.file("link.csv") +
                                      "' is a symbolic link"),
                  std::string::npos)
            << option << check.output();
        EXPECT_EQ(ReadAll(dir.file("victim")), "precious") << option;
    }
}

// A file that cannot be written makes the probe UNKNOWN, but the measurements still reach
// the monitoring system.
TEST(SavedRun, TheNagiosLineKeepsItsPerfdataWhenAFileCannotBeWritten) {
    TempDir dir;
    WriteAll(dir.file("run.json"), JsonReport(PassedRun(), 0));
    ChildProcess check({VELMORA_CHECK_PATH, "--from-json", dir.file("run.json"), "--json-file",
                        dir.file("none/copy.json"), "--format", "nagios"},
                       {});
    EXPECT_EQ(Finish(check), 3);
    EXPECT_EQ(check.output(),
              "VELMORA UNKNOWN - an output file could not be written; 5 of 5 tests passed in "
              "28.00 s | 'upload_folder'=5.50s;;;0;65 'upload_file'=5.50s;;;0;65 "
              "'delete_cloud_file'=5.50s;;;0;65 'download_file'=5.50s;;;0;65 "
              "'delete_local_file'=5.50s;;;0;65\n");
}
