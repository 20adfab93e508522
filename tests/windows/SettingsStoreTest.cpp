// The settings store against a throw-away configuration home and the keyring of the test
// session (scripts/with-test-session).
#include <gtest/gtest.h>
#include <libsecret/secret.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "tests/support/ChildProcess.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempDir.h"
#include "windows/SettingsStore.h"

using namespace testing_support;
using Windows::GetProfileString;
using Windows::kDropboxAccessTokenEntry;
using Windows::kDropboxFolderEntry;
using Windows::kSettingsSection;
using Windows::WriteProfileString;

namespace {

class SettingsStore : public ::testing::Test {
  protected:
    std::string keyFile() const { return ReadAll(Windows::SettingsFilePath()); }

    TempDir _config;
    ScopedEnv _home{"XDG_CONFIG_HOME", _config.path()};
};

TEST_F(SettingsStore, FolderLivesInTheKeyFileUnderTheConfigHome) {
    EXPECT_EQ(Windows::SettingsFilePath(), _config.path() + "/Brisvane/Velmora.conf");
    EXPECT_EQ(GetProfileString(kSettingsSection, kDropboxFolderEntry), "") << "first run";

    ASSERT_TRUE(WriteProfileString(kSettingsSection, kDropboxFolderEntry, "/home/alice/Dropbox"));
    EXPECT_EQ(GetProfileString(kSettingsSection, kDropboxFolderEntry), "/home/alice/Dropbox");
    EXPECT_EQ(keyFile(), "[Settings]\nDropboxFolder=/home/alice/Dropbox\n");

    struct stat status {};
    ASSERT_EQ(::stat(Windows::SettingsFilePath().c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600U);
    // Only the file itself is left: the temporary file of the atomic write is gone.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(_config.path() + "/Brisvane"),
                            std::filesystem::directory_iterator()),
              1);
}

TEST_F(SettingsStore, ValuesComeBackExactlyAsWritten) {
    for (const std::string value :
         {"/with trailing slash/", "  leading and trailing spaces  ", "/Dropbox (Brisvane)/ü#;=[x]",
          "back\\slash and\ttab", "/second/write/replaces/the/first"}) {
        ASSERT_TRUE(WriteProfileString(kSettingsSection, kDropboxFolderEntry, value)) << value;
        EXPECT_EQ(GetProfileString(kSettingsSection, kDropboxFolderEntry), value);
    }
}

TEST_F(SettingsStore, WriteKeepsTheRestOfTheFile) {
    std::filesystem::create_directories(_config.path() + "/Brisvane");
    WriteAll(Windows::SettingsFilePath(),
             "# kept\n[Other]\nKey=value\n\n[Settings]\nDropboxFolder=/old\nExtra=1\n");
    ASSERT_TRUE(WriteProfileString(kSettingsSection, kDropboxFolderEntry, "/new"));
    EXPECT_EQ(keyFile(),
              "# kept\n\n[Other]\nKey=value\n\n[Settings]\nDropboxFolder=/new\nExtra=1\n");
}

TEST_F(SettingsStore, AFileThatCannotBeParsedIsNeitherReadNorReplaced) {
    std::filesystem::create_directories(_config.path() + "/Brisvane");
    const std::string broken = "DropboxFolder=/no/group/line\n[Settings\n";
    WriteAll(Windows::SettingsFilePath(), broken);
    EXPECT_EQ(GetProfileString(kSettingsSection, kDropboxFolderEntry), "");
    EXPECT_FALSE(WriteProfileString(kSettingsSection, kDropboxFolderEntry, "/new"));
    EXPECT_EQ(keyFile(), broken);
}

TEST_F(SettingsStore, AWriteThatCannotReachItsDirectoryFails) {
    WriteAll(_config.path() + "/Brisvane", "a file where the directory should be");
    EXPECT_FALSE(WriteProfileString(kSettingsSection, kDropboxFolderEntry, "/x"));
    EXPECT_EQ(GetProfileString(kSettingsSection, kDropboxFolderEntry), "");
}

// The token item of the session keyring is removed before and after each test, so tests
// of other programs in the same session never see a token of ours.
class TokenStore : public SettingsStore {
  protected:
    TokenStore() { clear(); }
    ~TokenStore() override { clear(); }

    static void clear() {
        secret_password_clear_sync(&kSchema, nullptr, nullptr, "application", "Velmora", "setting",
                                   "DropboxAccessToken", nullptr);
    }

    // Looked up independently of the store: by attributes alone.
    static std::string lookUp() {
        gchar* secret =
            secret_password_lookup_sync(&kSchema, nullptr, nullptr, "application", "Velmora",
                                        "setting", "DropboxAccessToken", nullptr);
        std::string value = secret != nullptr ? secret : "";
        secret_password_free(secret);
        return value;
    }

    static constexpr SecretSchema kSchema = {"test.Any",
                                             SECRET_SCHEMA_DONT_MATCH_NAME,
                                             {{"application", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                              {"setting", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                              {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                             0,
                                             nullptr,
                                             nullptr,
                                             nullptr,
                                             nullptr,
                                             nullptr,
                                             nullptr,
                                             nullptr};
};

TEST_F(TokenStore, TokenLivesInTheKeyringAndNeverInAFile) {
    EXPECT_EQ(GetProfileString(kSettingsSection, kDropboxAccessTokenEntry), "") << "none yet";

    const std::string token = "sl.A-first-token_0123456789abcdefghijklmnopqrstuvwxyz";
    ASSERT_TRUE(WriteProfileString(kSettingsSection, kDropboxAccessTokenEntry, token));
    EXPECT_EQ(GetProfileString(kSettingsSection, kDropboxAccessTokenEntry), token);
    EXPECT_EQ(lookUp(), token);

    const std::string second = "sl.B-second-token";
    ASSERT_TRUE(WriteProfileString(kSettingsSection, kDropboxAccessTokenEntry, second));
    EXPECT_EQ(GetProfileString(kSettingsSection, kDropboxAccessTokenEntry), second);

    EXPECT_FALSE(std::filesystem::exists(Windows::SettingsFilePath()));
    ASSERT_TRUE(WriteProfileString(kSettingsSection, kDropboxFolderEntry, "/f"));
    EXPECT_EQ(keyFile().find("token"), std::string::npos);
}

TEST_F(TokenStore, WithoutSecretServiceTheWriteFailsAndTheReadIsEmpty) {
    ASSERT_TRUE(WriteProfileString(kSettingsSection, kDropboxAccessTokenEntry, "kept-token"));
    const std::map<std::string, std::string> noBus{
        {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + _config.file("no-bus")}};

    ChildProcess write({SETTINGS_PROBE, "write", kDropboxAccessTokenEntry, "new-token"}, noBus);
    EXPECT_EQ(write.wait(), 1) << write.errors();
    ChildProcess read({SETTINGS_PROBE, "read", kDropboxAccessTokenEntry}, noBus);
    EXPECT_EQ(read.wait(), 0) << read.errors();
    EXPECT_EQ(read.output(), "");

    // The token was neither changed nor put anywhere else.
    EXPECT_EQ(lookUp(), "kept-token");
    EXPECT_FALSE(std::filesystem::exists(Windows::SettingsFilePath()));
    // The same probe with the session's bus does reach the keyring.
    ChildProcess withBus({SETTINGS_PROBE, "read", kDropboxAccessTokenEntry}, {});
    EXPECT_EQ(withBus.wait(), 0);
    EXPECT_EQ(withBus.output(), "kept-token");
}

}  // namespace
