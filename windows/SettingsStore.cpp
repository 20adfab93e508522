/*
 * Routes each profile value by entry name: HomeOf picks the key file or the Secret Service from a
 * fixed table. The key-file path loads, edits and atomically rewrites the whole file for one
 * value; the secret path goes through Keyring with a label made from the application name. The
 * async entry points reuse the synchronous key-file path and hand only secret work to Keyring's
 * asynchronous calls. A process-wide flag, set by the test guard, makes every secret write fail
 * before the keyring is touched.
 */
#include "windows/SettingsStore.h"

#include <glib.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <utility>

#include "common/Trace.h"
#include "windows/GLibOwners.h"
#include "windows/Keyring.h"

namespace Windows {

namespace {

enum class Home { KeyFile, SecretService };

// One row of the routing table: an entry name and where its value lives.
struct SettingKey {
    const char* entry;
    Home home;
};

// Where each known entry lives; unknown entries go to the key file.
constexpr SettingKey kSettingKeys[] = {
    {kDropboxFolderEntry, Home::KeyFile},
    {kDropboxAccessTokenEntry, Home::SecretService},
    // velmora-check's; where no keyring is usable it keeps it in a private file of its own.
    {kDropboxRefreshTokenEntry, Home::SecretService},
};

constexpr char kApplication[] = "Velmora";

// Set by SecretWriteFailureForTests.
bool secretWritesFail = false;

// Compares by content, not by pointer: "DropboxAccessToken" gives SecretService, while
// "PreciseTiming", absent from the table, gives KeyFile.
Home HomeOf(const char* entry) {
    for (const SettingKey& key : kSettingKeys) {
        if (std::strcmp(key.entry, entry) == 0) {
            return key.home;
        }
    }
    return Home::KeyFile;
}

using StoreDone = std::function<void(bool)>;

// The keyring item's visible label, for example "Velmora DropboxAccessToken".
std::string SecretLabel(const char* entry) {
    return std::string(kApplication) + " " + entry;
}

bool WriteSecret(const char* entry, const std::string& value) {
    // With the test flag set the keyring is not called at all.
    return !secretWritesFail && Keyring::Store(entry, SecretLabel(entry), value);
}

std::string ReadSecret(const char* entry) {
    std::optional<SecretText> secret = Keyring::Lookup(entry);
    // No secret and an unreachable keyring both come back as an empty string.
    return secret ? secret->reveal() : std::string();
}

// Loads the key file; a missing file is an empty one. False when it exists but cannot be
// read or parsed.
bool LoadKeyFile(GKeyFile* file, const std::string& path) {
    GError* raw = nullptr;
    // Comments are kept, so rewriting the file preserves any the user added.
    if (g_key_file_load_from_file(file, path.c_str(), G_KEY_FILE_KEEP_COMMENTS, &raw) != FALSE) {
        return true;
    }
    const GErrorPtr error(raw);
    // Only a missing file counts as empty; any other read or parse error stops a write from
    // replacing the file.
    if (error && error->domain == G_FILE_ERROR && error->code == G_FILE_ERROR_NOENT) {
        return true;
    }
    TRACE("Settings: Unable to read [%s]: [%s].\n", path.c_str(),
          error ? error->message : "unknown error");
    return false;
}

bool WriteKeyFile(const char* section, const char* entry, const std::string& value) {
    const std::string directory = ConfigHome() + "/Brisvane";
    // The directory is made with owner-only permissions; one that already exists is accepted.
    if (g_mkdir_with_parents(directory.c_str(), 0700) != 0) {
        TRACE("WriteProfileString: Unable to create [%s]: [%s].\n", directory.c_str(),
              std::strerror(errno));
        return false;
    }
    const std::string path = SettingsFilePath();
    const GKeyFilePtr file(g_key_file_new());
    if (!LoadKeyFile(file.get(), path)) {
        return false;  // never replace a file we could not understand
    }
    // Only this key changes; every other group and key loaded from the file is written back as it
    // was.
    g_key_file_set_string(file.get(), section, entry, value.c_str());
    gsize length = 0;
    const GTextPtr data(g_key_file_to_data(file.get(), &length, nullptr));
    // The file is created with mode 0600, readable and writable by its owner only.
    GError* raw = nullptr;
    // Written to a temporary file, synced and renamed over the old one.
    if (g_file_set_contents_full(path.c_str(), data.get(), static_cast<gssize>(length),
                                 G_FILE_SET_CONTENTS_CONSISTENT, 0600, &raw) == FALSE) {
        const GErrorPtr error(raw);
        TRACE("WriteProfileString: Unable to write [%s]: [%s].\n", path.c_str(),
              error ? error->message : "unknown error");
        return false;
    }
    return true;
}

std::string ReadKeyFile(const char* section, const char* entry) {
    const GKeyFilePtr file(g_key_file_new());
    const std::string path = SettingsFilePath();
    if (!LoadKeyFile(file.get(), path)) {
        return {};
    }
    // A missing group or key gives null, read here as an empty string.
    const GTextPtr value(g_key_file_get_string(file.get(), section, entry, nullptr));
    return value ? std::string(value.get()) : std::string();
}

}  // namespace

std::string ConfigHome() {
    const char* const configured = std::getenv("XDG_CONFIG_HOME");
    // A relative XDG_CONFIG_HOME is ignored: "cfg" with HOME=/home/u gives /home/u/.config.
    if (configured != nullptr && configured[0] == '/') {
        return configured;
    }
    const char* home = std::getenv("HOME");
    if (home == nullptr || *home == '\0') {
        // Without HOME the password database's home for the effective user is used, and "/" when
        // it has no entry.
        const passwd* const entry = ::getpwuid(::geteuid());
        home = entry != nullptr ? entry->pw_dir : "/";
    }
    return std::string(home) + "/.config";
}

std::string SettingsFilePath() {
    return ConfigHome() + "/Brisvane/Velmora.conf";
}

bool WriteProfileString(const char* section, const char* entry, const std::string& value) {
    if (section == nullptr || entry == nullptr || *entry == '\0') {
        return false;
    }
    // Null arguments and an empty entry name fail before any routing.
    return HomeOf(entry) == Home::SecretService ? WriteSecret(entry, value)
                                                : WriteKeyFile(section, entry, value);
}

std::string GetProfileString(const char* section, const char* entry) {
    if (section == nullptr || entry == nullptr || *entry == '\0') {
        return {};
    }
    return HomeOf(entry) == Home::SecretService ? ReadSecret(entry) : ReadKeyFile(section, entry);
}

void WriteProfileStringAsync(const char* section, const char* entry, const std::string& value,
                             std::function<void(bool stored)> done) {
    if (section == nullptr || entry == nullptr || *entry == '\0' ||
        HomeOf(entry) != Home::SecretService) {
        done(WriteProfileString(section, entry, value));
        return;
    }
    // The test flag still answers through the main context, so callers see the same order as with
    // a real keyring.
    if (secretWritesFail) {
        // Still later, as a real failure would come.
        g_idle_add_full(
            G_PRIORITY_DEFAULT,
            [](gpointer data) -> gboolean {
                (*static_cast<StoreDone*>(data))(false);
                // Runs once; removing the source calls the destroy notify, which deletes the heap
                // callback.
                return G_SOURCE_REMOVE;
            },
            new StoreDone(std::move(done)),
            [](gpointer data) { delete static_cast<StoreDone*>(data); });
        return;
    }
    Keyring::StoreAsync(entry, SecretLabel(entry), value, std::move(done));
}

void GetProfileStringAsync(const char* section, const char* entry,
                           std::function<void(std::string value)> done) {
    if (section == nullptr || entry == nullptr || *entry == '\0' ||
        HomeOf(entry) != Home::SecretService) {
        done(GetProfileString(section, entry));
        return;
    }
    // Adapts the optional secret to the string callback, empty for none.
    Keyring::LookupAsync(entry, [done = std::move(done)](std::optional<SecretText> secret) {
        done(secret ? secret->reveal() : std::string());
    });
}

SecretWriteFailureForTests::SecretWriteFailureForTests() {
    // A plain flag, read by WriteSecret and WriteProfileStringAsync.
    secretWritesFail = true;
}

SecretWriteFailureForTests::~SecretWriteFailureForTests() {
    secretWritesFail = false;
}

}  // namespace Windows
