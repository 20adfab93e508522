// The ready file of a service: whole when it appears, gone when the service ends.
#include "common/ReadyFile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/support/TempDir.h"

namespace {

namespace fs = std::filesystem;

std::string Contents(const std::string& path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(ReadyFile, AppearsWholeAndIsRemovedWhenTheServiceEnds) {
    const testing_support::TempDir dir;
    const std::string path = dir.file("ready");
    {
        // Constructing writes nothing. announce writes the text plus a line feed to a ".tmp" file
        // and renames it into place; the destructor removes the announced file.
        ReadyFile ready(path);
        EXPECT_FALSE(fs::exists(path)) << "nothing is written before the service serves";
        ready.announce("ready port=8080 url=http://localhost:8080");
        EXPECT_EQ(Contents(path), "ready port=8080 url=http://localhost:8080\n");
        EXPECT_FALSE(fs::exists(path + ".tmp")) << "the temporary file is renamed into place";
    }
    EXPECT_FALSE(fs::exists(path));
}

TEST(ReadyFile, AFileThatWasNeverWrittenIsLeftAlone) {
    const testing_support::TempDir dir;
    const std::string path = dir.file("ready");
    std::ofstream(path) << "another service's\n";
    { const ReadyFile unannounced(path); }
    EXPECT_EQ(Contents(path), "another service's\n");
}

TEST(ReadyFile, NoPathWritesNothing) {
    // With an empty path, announce does nothing and no ".tmp" file appears in the working folder.
    ReadyFile none("");
    EXPECT_NO_THROW(none.announce("ready port=1"));
    EXPECT_FALSE(fs::exists(".tmp"));
}

TEST(ReadyFile, AnUnwritableFolderIsAnError) {
    const testing_support::TempDir dir;
    ReadyFile ready(dir.file("missing/ready"));
    // A missing parent folder makes announce throw filesystem_error.
    EXPECT_THROW(ready.announce("ready"), fs::filesystem_error);
}

}  // namespace
