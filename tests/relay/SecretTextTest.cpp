// The app secret's file: read only when no one but its owner may read it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "relay/SecretFile.h"
#include "tests/support/TempDir.h"

namespace {

using testing_support::TempDir;

// Each of 0644, 0640, 0604 and 0660 sets a group or others permission bit, so each must be
// refused. The error must name 0600 and must never echo any part of the file's contents.
TEST(SecretFileTest, IsRefusedWhenGroupOrOthersMayReadIt) {
    TempDir dir;
    const std::string path = dir.file("app-secret");
    testing_support::WriteAll(path, "file-secret-4e1a\n");
    for (const mode_t mode : {0644, 0640, 0604, 0660}) {
        ::chmod(path.c_str(), mode);
        try {
            Relay::LoadSecret(path, "VELMORA_TEST_UNSET_SECRET");
            ADD_FAILURE() << "mode " << std::oct << mode << " accepted";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find("0600"), std::string::npos) << e.what();
            EXPECT_EQ(std::string(e.what()).find("file-secret"), std::string::npos);
        }
    }
    ::chmod(path.c_str(), 0600);
    // Loading succeeds only once the mode is owner-only 0600, and the trailing newline written
    // above is gone from the revealed value.
    EXPECT_EQ(Relay::LoadSecret(path, "VELMORA_TEST_UNSET_SECRET").reveal(), "file-secret-4e1a");
}

}  // namespace
