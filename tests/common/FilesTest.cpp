/*
 * Exercises the file helpers on real files, each test in its own TempDir, written with WriteAll
 * and read back with ReadAll. It covers ShrinkFile's trimming, the errors and fatal flags thrown
 * by the remove, rename, write and directory functions, and existence checks, reading, writing and
 * size. It also covers RemoveFileSentry, temporary names, ToLongPathName and UTF-16 to UTF-8
 * conversion. The temporary-directory tests change process-wide state through SetTempDirectory and
 * the TMP variable, and end with SetTempDirectory("") so later tests read the environment again.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "common/Error.h"
#include "common/FileSentries.h"
#include "common/Files.h"
#include "common/MallocSentry.h"
#include "common/Unicode.h"
#include "platform/LastError.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TempDir.h"

using testing_support::LogCapture;
using testing_support::ReadAll;
using testing_support::TempDir;
using testing_support::WriteAll;

// keep is how many bytes from the end ShrinkFile starts from; with a delimiter the cut then moves
// past the next occurrence of it. shrunk is the expected return value.
struct ShrinkCase {
    const char* name;
    std::string contents;
    std::int32_t keep;
    std::string delimiter;
    bool shrunk;
    std::string expected;
};

class ShrinkFileTest : public testing::TestWithParam<ShrinkCase> {};

// Besides the contents, the directory must hold only the shrunk file, so ShrinkFile leaves no work
// file behind.
TEST_P(ShrinkFileTest, KeepsTheNewestPart) {
    const ShrinkCase& c = GetParam();
    TempDir dir;
    const std::string path = dir.file("data.txt");
    WriteAll(path, c.contents);
    EXPECT_EQ(ShrinkFile(path, c.keep, c.delimiter), c.shrunk);
    EXPECT_EQ(ReadAll(path), c.expected);
    // Nothing is left behind beside the file.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                            std::filesystem::directory_iterator()),
              1);
}

// "aaa\nbbb\nc\n" is 10 bytes; keeping 5 starts at "bb\nc\n", and skipping past the next newline
// leaves "c\n". In "0123:::;rest" with keep 8 the cut starts at ":::;rest"; "::" matches but the
// third ':' is not ';', so the search resumes one byte later, finds "::;" and leaves "rest". If no
// delimiter follows the cut, the file is emptied and still counts as shrunk.
INSTANTIATE_TEST_SUITE_P(
    Cases, ShrinkFileTest,
    testing::Values(
        ShrinkCase{"SkipsToTheNextLine", "aaa\nbbb\nc\n", 5, "\n", true, "c\n"},
        ShrinkCase{"KeepAtLeastSizeChangesNothing", "aaa\nbbb\nc\n", 10, "\n", false,
                   "aaa\nbbb\nc\n"},
        ShrinkCase{"KeepMoreThanSize", "abc", 50, "\n", false, "abc"},
        ShrinkCase{"NoDelimiterKeepsBytesExactly", "0123456789", 4, "", true, "6789"},
        ShrinkCase{"DelimiterMissingAfterCutLeavesEmpty", "aaa\nbbbbbb", 4, "\n", true, ""},
        ShrinkCase{"PartialMatchResumesAfterFirstByte", "0123:::;rest", 8, "::;", true, "rest"},
        ShrinkCase{"OverlappingDelimiter", "0123aab-tail", 8, "ab", true, "-tail"}),
    [](const testing::TestParamInfo<ShrinkCase>& info) { return std::string(info.param.name); });

// Both forms throw on a missing file instead of returning false.
TEST(ShrinkFileErrors, MissingFileThrows) {
    TempDir dir;
    EXPECT_THROW(ShrinkFile(dir.file("absent"), 3, "\n"), Brisvane::Error);
    EXPECT_THROW(ShrinkFileIfLarger(dir.file("absent"), 3, 1, "\n"), Brisvane::Error);
}

struct FileErrorCase {
    const char* name;
    std::function<void(const TempDir&)> action;
    const char* message;
    bool fatal;
};

class FileErrorTest : public testing::TestWithParam<FileErrorCase> {};

// Every case starts with files a and b holding A and B; only the start of the thrown message is
// compared.
TEST_P(FileErrorTest, ThrowsTheExpectedError) {
    const FileErrorCase& c = GetParam();
    TempDir dir;
    WriteAll(dir.file("a"), "A");
    WriteAll(dir.file("b"), "B");
    try {
        c.action(dir);
        FAIL() << "no error thrown";
    } catch (const Brisvane::Error& e) {
        EXPECT_EQ(e.message().rfind(c.message, 0), 0U) << e.message();
        EXPECT_EQ(e.isFatal(), c.fatal);
    }
    // A failed rename never loses either file.
    EXPECT_EQ(ReadAll(dir.file("a")), "A");
    EXPECT_EQ(ReadAll(dir.file("b")), "B");
}

// RenameFile takes the destination first and the source second, as RenameMovesAndOverwrites shows,
// so RenameOntoExisting moves a onto b with overwrite off. The fatal flag depends on the failure:
// an existing destination or a missing directory is fatal, a missing source or an empty name is
// not.
INSTANTIATE_TEST_SUITE_P(
    Cases, FileErrorTest,
    testing::Values(
        FileErrorCase{"RemoveMissing", [](const TempDir& d) { RemoveFile(d.file("none").c_str()); },
                      "File or path not found", true},
        FileErrorCase{
            "RenameOntoExisting",
            [](const TempDir& d) { RenameFile(d.file("b").c_str(), d.file("a").c_str(), false); },
            "The destination file already exists", true},
        FileErrorCase{"RenameMissingSource",
                      [](const TempDir& d) {
                          RenameFile(d.file("c").c_str(), d.file("none").c_str(), false);
                      },
                      "The source file does not exist", false},
        FileErrorCase{"RenameEmptyName",
                      [](const TempDir& d) { RenameFile("", d.file("a").c_str(), false); },
                      "Invalid arguments", false},
        FileErrorCase{"RenameIntoMissingDirectory",
                      [](const TempDir& d) {
                          RenameFile(d.file("none/x").c_str(), d.file("a").c_str(), true);
                      },
                      "File or path not found", true},
        FileErrorCase{
            "WriteIntoMissingDirectory",
            [](const TempDir& d) { WriteToFile(d.file("none/x").c_str(), "x", 1, false, true); },
            "Unable to open the file", false},
        FileErrorCase{"CreateDirectoryUnderMissing",
                      [](const TempDir& d) { CreateDirectoryIfNecessary(d.file("none/x")); },
                      "Couldn't create directory", false}),
    [](const testing::TestParamInfo<FileErrorCase>& info) { return std::string(info.param.name); });

// old is moved onto target with overwrite on: target gets old's contents and old no longer exists.
TEST(FileFunctions, RenameMovesAndOverwrites) {
    TempDir dir;
    WriteAll(dir.file("old"), "new contents");
    WriteAll(dir.file("target"), "old contents");
    RenameFile(dir.file("target").c_str(), dir.file("old").c_str(), true);
    EXPECT_EQ(ReadAll(dir.file("target")), "new contents");
    EXPECT_FALSE(FileExists(dir.file("old")));
}

// Trailing separators are ignored, yet "/" alone still exists; an empty name or nullptr is not a
// file, and a path continuing below a regular file does not exist.
TEST(FileFunctions, FileExistsIgnoresTrailingSeparatorsButKeepsTheRoot) {
    TempDir dir;
    EXPECT_TRUE(FileExists("/"));
    EXPECT_TRUE(FileExists(dir.path() + "//"));
    EXPECT_FALSE(FileExists(dir.file("missing"), true));
    EXPECT_FALSE(FileExists(""));
    EXPECT_FALSE(FileExists(nullptr));
    EXPECT_TRUE(DirectoryExists(dir.path().c_str()));
    WriteAll(dir.file("f"), "");
    EXPECT_FALSE(DirectoryExists(dir.file("f").c_str()));
    EXPECT_FALSE(FileExists(dir.file("f/below")));
}

TEST(FileFunctions, MakeValidFileNameReplacesTheNineCharacters) {
    EXPECT_EQ(MakeValidFileName("2017/08/01 14:05:12", '-'), "2017-08-01 14-05-12");
    EXPECT_EQ(MakeValidFileName("a\"*/:<>?\\|b", '_'), "a_________b");
}

// With a null buffer pointer the function allocates a NUL-terminated buffer that the caller frees,
// handed here to MallocSentry. With a given buffer it reads at most the maximum, 5 of the 11
// bytes. A missing file returns -1 without setting the pointer, and an empty name also returns -1.
TEST(FileFunctions, ReadFileContentsAllocatesOrFillsAndRespectsTheMaximum) {
    TempDir dir;
    WriteAll(dir.file("f"), "hello world");
    char* buffer = nullptr;
    EXPECT_EQ(ReadFileContents(dir.file("f").c_str(), &buffer), 11);
    const MallocSentry owner(buffer);
    EXPECT_STREQ(buffer, "hello world");

    char small[8] = {};
    char* into = small;
    EXPECT_EQ(ReadFileContents(dir.file("f").c_str(), &into, 5), 5);
    EXPECT_EQ(std::string(small, 5), "hello");

    char* none = nullptr;
    EXPECT_EQ(ReadFileContents(dir.file("absent").c_str(), &none), -1);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(ReadFileContents("", &none), -1);
}

// The fourth argument appends when true and truncates when false; FileSize returns -1 for a
// missing file.
TEST(FileFunctions, WriteToFileTruncatesOrAppends) {
    TempDir dir;
    const std::string path = dir.file("w");
    WriteToFile(path.c_str(), "abc", 3, false, true);
    WriteToFile(path.c_str(), "de", 2, true, true);
    EXPECT_EQ(ReadAll(path), "abcde");
    WriteToFile(path.c_str(), "z", 1, false, false);
    EXPECT_EQ(ReadAll(path), "z");
    EXPECT_EQ(FileSize(path.c_str()), 1);
    EXPECT_EQ(FileSize(dir.file("absent").c_str()), -1);
}

// The sentry removes its file when it leaves scope unless setAutoRemove(false) was called; a file
// already gone is logged, not thrown from the destructor.
TEST(FileFunctions, RemoveFileSentryRemovesUnlessDisarmed) {
    TempDir dir;
    WriteAll(dir.file("t1"), "x");
    WriteAll(dir.file("t2"), "x");
    { const RemoveFileSentry remove(dir.file("t1")); }
    {
        RemoveFileSentry keep(dir.file("t2"));
        keep.setAutoRemove(false);
    }
    EXPECT_FALSE(FileExists(dir.file("t1")));
    EXPECT_TRUE(FileExists(dir.file("t2")));
    LogCapture log;
    { const RemoveFileSentry missing(dir.file("gone")); }  // must not throw
    EXPECT_NE(log.messages().find("~RemoveFileSentry: Unable to remove file [" + dir.file("gone") +
                                  "]: File or path not found.\n"),
              std::string::npos);
}

// While TMP is set the directory follows it with a trailing '/'. Unset, it comes from TMPDIR when
// that is an existing directory, else /tmp; trailing slashes are trimmed from that fallback before
// the prefix check. SetTempDirectory("") before each read makes the environment count again.
TEST(TempFiles, TemporaryDirectoryFollowsTheEnvironmentWithTrailingSeparator) {
    TempDir dir;
    SetTempDirectory("");
    ::setenv("TMP", dir.path().c_str(), 1);
    EXPECT_EQ(GetTempDirectory(), dir.path() + "/");
    ::unsetenv("TMP");
    SetTempDirectory("");
    const char* tmpdir = std::getenv("TMPDIR");
    const std::string fallback = (tmpdir != nullptr && DirectoryExists(tmpdir)) ? tmpdir : "/tmp";
    EXPECT_EQ(GetTempDirectory().back(), '/');
    EXPECT_EQ(GetTempDirectory().rfind(fallback.substr(0, fallback.find_last_not_of('/') + 1), 0),
              0U);
    SetTempDirectory("");
}

TEST(TempFiles, ASetTemporaryDirectoryKeepsItsSeparatorForNewNames) {
    TempDir dir;
    // Given with or without a trailing '/', the directory is returned with exactly one, and
    // MakeUniqueFileName with an empty directory builds its name there.
    for (const std::string& given : {dir.path(), dir.path() + "/"}) {
        SetTempDirectory(given);
        EXPECT_EQ(GetTempDirectory(), dir.path() + "/") << given;
        const std::string name = MakeUniqueFileName("velmora_temp_", "", ".tmp");
        EXPECT_EQ(name.rfind(dir.path() + "/velmora_temp_", 0), 0U) << name;
    }
    SetTempDirectory("");
}

TEST(TempFiles, MakeUniqueFileNameAvoidsExistingFiles) {
    TempDir dir;
    const std::string name = MakeUniqueFileName("temp_", dir.path(), ".txt");
    EXPECT_EQ(name.rfind(dir.path() + "/temp_", 0), 0U);
    // The part generated between prefix and extension is 5 characters long, and ".txt" adds 4.
    EXPECT_EQ(name.size(), (dir.path() + "/temp_").size() + 5 + 4);
    EXPECT_EQ(name.substr(name.size() - 4), ".txt");
    // Each new name is created as a file, so all 50 calls must avoid every name made before.
    for (int i = 0; i < 50; ++i) {
        const std::string next = MakeUniqueFileName("u", dir.path(), "");
        EXPECT_FALSE(FileExists(next));
        WriteAll(next, "");
    }
}

TEST(TempFiles, ToLongPathNameNormalisesAndChecksEachComponent) {
    TempDir dir;
    std::filesystem::create_directories(dir.file("a/b"));
    char buffer[512];
    const std::string messy = dir.path() + "//a///b/";
    // Repeated and trailing separators are collapsed, so "//a///b/" under the directory gives its
    // plain a/b path, and the return is the length without terminator.
    const std::uint32_t length = ToLongPathName(messy.c_str(), buffer, sizeof buffer);
    EXPECT_EQ(std::string(buffer, length), dir.file("a/b"));

    char tiny[4];
    // A buffer too small returns the length needed including the terminator, one more than the
    // path.
    EXPECT_EQ(ToLongPathName(messy.c_str(), tiny, sizeof tiny), dir.file("a/b").size() + 1);
    // A missing middle component returns 0 and sets the last error; a null path does the same with
    // a different error.
    EXPECT_EQ(ToLongPathName(dir.file("a/none/b").c_str(), buffer, sizeof buffer), 0U);
    EXPECT_EQ(Windows::GetLastError(), Windows::ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(ToLongPathName(nullptr, buffer, sizeof buffer), 0U);
    EXPECT_EQ(Windows::GetLastError(), Windows::ERROR_INVALID_PARAMETER);
}

// A surrogate pair becomes a 4-byte sequence, the count 3 keeps the first three units, and a lone
// high surrogate becomes the three bytes of the replacement character.
TEST(Unicode, Utf16BecomesUtf8) {
    EXPECT_EQ(UnicodeToMBStr(u"gr\u00fc\u00df \U0001F600"), "gr\xc3\xbc\xc3\x9f \xf0\x9f\x98\x80");
    EXPECT_EQ(UnicodeToMBStr(u"abcdef", 3), "abc");
    const char16_t lone[] = {u'a', 0xD800, u'b', 0};
    EXPECT_EQ(UnicodeToMBStr(lone),
              "a\xef\xbf\xbd"
              "b");
    // Starting at -5 shows that an empty conversion overwrites the length with 0 while returning
    // nullptr.
    int length = -5;
    EXPECT_EQ(UnicodeToMBStr(CP_UTF8, u"x", 0, &length), nullptr);
    EXPECT_EQ(length, 0);
    EXPECT_EQ(UnicodeToMBStr(static_cast<const char16_t*>(nullptr)), "");
}
