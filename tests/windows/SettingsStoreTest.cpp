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
#include "windows/Keyring.h"
#include "windows/SettingsStore.h"

using namespace testing_support;
using Windows::GetProfileString;
using Windows::kDropboxAccessTokenEntry;
using Windows::kDropboxFolderEntry;
using Windows::kDropboxRefreshTokenEntry;
using Windows::kSettingsSection;
using Windows::WriteProfileString;

namespace {

// Each test gets a fresh temporary directory as XDG_CONFIG_HOME. _home's initializer reads
// _config.path(), so _config has to stay declared before _home.
class SettingsStore : public ::testing::Test {
  protected:
    std::string keyFile() const { return ReadAll(Windows::SettingsFilePath()); }

    TempDir _config;
    ScopedEnv _home{"XDG_CONFIG_HOME", _config.path()};
};

TEST_F(SettingsStore, FolderLivesInTheKeyFileUnderTheConfigHome) {
    // The path is derived from XDG_CONFIG_HOME, so here it lands inside the fixture's directory
    // under Brisvane/Velmora.conf.
    EXPECT_EQ(Windows::SettingsFilePath(), _config.path() + "/Brisvane/Velmora.conf");
    // With no file yet, the folder entry reads as an empty string.
    EXPECT_EQ(GetProfileString(kSettingsSection, kDropboxFolderEntry), "") << "first run";

    ASSERT_TRUE(WriteProfileString(kSettingsSection, kDropboxFolderEntry, "/home/alice/Dropbox"));
    EXPECT_EQ(GetProfileString(kSettingsSection, kDropboxFolderEntry), "/home/alice/Dropbox");
    // The whole file is compared byte for byte: one group header and one key, each ending in a
    // newline.
    EXPECT_EQ(keyFile(), "[Settings]\nDropboxFolder=/home/alice/Dropbox\n");

    struct stat status {};
    ASSERT_EQ(::stat(Windows::SettingsFilePath().c_str(), &status), 0);
    // Masking with 0777 keeps only the permission bits, and 0600 means only the owner may read or
    // write the file.
    EXPECT_EQ(status.st_mode & 0777, 0600U);
    // Only the file itself is left: the temporary file of the atomic write is gone.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(_config.path() + "/Brisvane"),
                            std::filesystem::directory_iterator()),
              1);
}

TEST_F(SettingsStore, ValuesComeBackExactlyAsWritten) {
    // Each value holds something a key file could otherwise change: leading and trailing spaces,
    // non-ASCII text, '#', ';', '=', brackets, a backslash and a tab. The last value checks that a
    // second write replaces the first.
    for (const std::string value :
         {"/with trailing slash/", "  leading and trailing spaces  ", "/Dropbox (Brisvane)/ü#;=[x]",
          "back\\slash and\ttab", "/second/write/replaces/the/first"}) {
        ASSERT_TRUE(WriteProfileString(kSettingsSection, kDropboxFolderEntry, value)) << value;
        EXPECT_EQ(GetProfileString(kSettingsSection, kDropboxFolderEntry), value);
    }
}

TEST_F(SettingsStore, WriteKeepsTheRestOfTheFile) {
    std::filesystem::create_directories(_config.path() + "/Brisvane");
    // The existing file has a comment, an unrelated group and an extra key in the same group, and
    // all of them must survive the write.
    WriteAll(Windows::SettingsFilePath(),
             "# kept\n[Other]\nKey=value\n\n[Settings]\nDropboxFolder=/old\nExtra=1\n");
    ASSERT_TRUE(WriteProfileString(kSettingsSection, kDropboxFolderEntry, "/new"));
    // Only DropboxFolder changes. The comment, [Other] and Extra stay, and a blank line now
    // separates the comment from the first group.
    EXPECT_EQ(keyFile(),
              "# kept\n\n[Other]\nKey=value\n\n[Settings]\nDropboxFolder=/new\nExtra=1\n");
}

TEST_F(SettingsStore, AFileThatCannotBeParsedIsNeitherReadNorReplaced) {
    std::filesystem::create_directories(_config.path() + "/Brisvane");
    // The key comes before any group line and the group header is never closed, so the file cannot
    // be parsed.
    const std::string broken = "DropboxFolder=/no/group/line\n[Settings\n";
    WriteAll(Windows::SettingsFilePath(), broken);
    EXPECT_EQ(GetProfileString(kSettingsSection, kDropboxFolderEntry), "");
    EXPECT_FALSE(WriteProfileString(kSettingsSection, kDropboxFolderEntry, "/new"));
    // The refused write left the broken file exactly as it was.
    EXPECT_EQ(keyFile(), broken);
}

TEST_F(SettingsStore, AWriteThatCannotReachItsDirectoryFails) {
    // A regular file sits where the Brisvane directory would go, so the directory cannot be
    // created.
    WriteAll(_config.path() + "/Brisvane", "a file where the directory should be");
    EXPECT_FALSE(WriteProfileString(kSettingsSection, kDropboxFolderEntry, "/x"));
    EXPECT_EQ(GetProfileString(kSettingsSection, kDropboxFolderEntry), "");
}

// The token item of the session keyring is removed before and after each test, so tests
// of other programs in the same session never see a token of ours.
class TokenStore : public SettingsStore {
  protected:
    // Clearing runs both on construction and on destruction, so a test starts with no token and
    // leaves none behind.
    TokenStore() { clear(); }
    ~TokenStore() override { clear(); }

    static void clear() {
        // Both token entries are removed by the attributes application=Velmora and setting=entry.
        // The trailing nullptr ends the attribute list.
        for (const char* entry : {kDropboxAccessTokenEntry, kDropboxRefreshTokenEntry}) {
            secret_password_clear_sync(&kSchema, nullptr, nullptr, "application", "Velmora",
                                       "setting", entry, nullptr);
        }
    }

    // Looked up independently of the store: by attributes alone, under a schema name of the
    // test's own.
    static std::string lookUp(const char* entry = kDropboxAccessTokenEntry) {
        // The result is nullptr when no item matches, and that case is turned into an empty
        // string.
        gchar* secret = secret_password_lookup_sync(&kSchema, nullptr, nullptr, "application",
                                                    "Velmora", "setting", entry, nullptr);
        std::string value = secret != nullptr ? secret : "";
        secret_password_free(secret);
        return value;
    }

    // SECRET_SCHEMA_DONT_MATCH_NAME makes lookups and clears match on the attributes alone,
    // whatever schema name the store saved its items under. The attribute entry with a null name
    // ends the attribute list.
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

// Both tokens: the window's access token and velmora-check's refresh token.
TEST_F(TokenStore, TokensLiveInTheKeyringAndNeverInAFile) {
    for (const char* entry : {kDropboxAccessTokenEntry, kDropboxRefreshTokenEntry}) {
        SCOPED_TRACE(entry);
        // The fixture cleared the keyring, so each entry starts out empty.
        EXPECT_EQ(GetProfileString(kSettingsSection, entry), "") << "none yet";

        // The entry name is part of the token, so the two entries get different values, which the
        // check after the loop relies on.
        const std::string token = std::string("sl.A-first-") + entry + "_0123456789abcdefghij";
        ASSERT_TRUE(WriteProfileString(kSettingsSection, entry, token));
        EXPECT_EQ(GetProfileString(kSettingsSection, entry), token);
        // lookUp reads the keyring directly, so this shows the value is really stored there and is
        // not only echoed back by the store.
        EXPECT_EQ(lookUp(entry), token);

        const std::string second = std::string("sl.B-second-") + entry;
        ASSERT_TRUE(WriteProfileString(kSettingsSection, entry, second));
        EXPECT_EQ(GetProfileString(kSettingsSection, entry), second);
        EXPECT_EQ(lookUp(entry), second);
    }
    // The two entries are separate keyring items, and the last write to one did not overwrite the
    // other.
    EXPECT_NE(lookUp(kDropboxAccessTokenEntry), lookUp(kDropboxRefreshTokenEntry));

    // Writing the tokens did not even create the key file.
    EXPECT_FALSE(std::filesystem::exists(Windows::SettingsFilePath()));
    ASSERT_TRUE(WriteProfileString(kSettingsSection, kDropboxFolderEntry, "/f"));
    // After the folder write creates the file, neither spelling of "token" appears anywhere in it.
    EXPECT_EQ(keyFile().find("token"), std::string::npos);
    EXPECT_EQ(keyFile().find("Token"), std::string::npos);
}

// What velmora-check asks before it uses the keyring: the test session's is unlocked.
TEST_F(TokenStore, TheSessionKeyringIsUsable) {
    EXPECT_TRUE(Windows::Keyring::Usable());
    // The bus address points to a socket path in the empty temporary directory, so a child given
    // this environment cannot reach the Secret Service.
    const std::map<std::string, std::string> noBus{
        {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + _config.file("no-bus")}};
    ChildProcess usable({SETTINGS_PROBE, "usable"}, noBus);
    // The probe exits 1 from "usable" exactly when Keyring::Usable() returns false in the child.
    EXPECT_EQ(usable.wait(), 1) << "no Secret Service: not usable. " << usable.errors();
}

TEST_F(TokenStore, WithoutSecretServiceTheWriteFailsAndTheReadIsEmpty) {
    // The token is stored first with the working session bus, so there is something to protect.
    ASSERT_TRUE(WriteProfileString(kSettingsSection, kDropboxAccessTokenEntry, "kept-token"));
    const std::map<std::string, std::string> noBus{
        {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + _config.file("no-bus")}};

    ChildProcess write({SETTINGS_PROBE, "write", kDropboxAccessTokenEntry, "new-token"}, noBus);
    // Exit status 1 from the probe means WriteProfileString returned false.
    EXPECT_EQ(write.wait(), 1) << write.errors();
    ChildProcess read({SETTINGS_PROBE, "read", kDropboxAccessTokenEntry}, noBus);
    EXPECT_EQ(read.wait(), 0) << read.errors();
    // Without the Secret Service the read prints nothing and falls back to no other source.
    EXPECT_EQ(read.output(), "");

    // The token was neither changed nor put anywhere else.
    EXPECT_EQ(lookUp(), "kept-token");
    // The failed write did not fall back to the key file either.
    EXPECT_FALSE(std::filesystem::exists(Windows::SettingsFilePath()));
    // The same probe with the session's bus does reach the keyring.
    ChildProcess withBus({SETTINGS_PROBE, "read", kDropboxAccessTokenEntry}, {});
    EXPECT_EQ(withBus.wait(), 0);
    // The same stored token is printed when the child gets no overriding environment.
    EXPECT_EQ(withBus.output(), "kept-token");
}

}  // namespace
