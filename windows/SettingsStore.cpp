#include "windows/SettingsStore.h"

#include <glib.h>
#include <libsecret/secret.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>

#include "common/Trace.h"

namespace Windows {

namespace {

enum class Home { KeyFile, SecretService };

struct SettingKey {
    const char* entry;
    Home home;
};

// Where each known entry lives; unknown entries go to the key file.
constexpr SettingKey kSettingKeys[] = {
    {kDropboxFolderEntry, Home::KeyFile},
    {kDropboxAccessTokenEntry, Home::SecretService},
};

constexpr char kApplication[] = "Velmora";

// Set by SecretWriteFailureForTests.
bool secretWritesFail = false;

Home HomeOf(const char* entry) {
    for (const SettingKey& key : kSettingKeys) {
        if (std::strcmp(key.entry, entry) == 0) {
            return key.home;
        }
    }
    return Home::KeyFile;
}

// Attributes only: items of any schema name with these attributes are ours.
const SecretSchema* Schema() {
    static const SecretSchema schema = {"app.velmora.Setting",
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
    return &schema;
}

struct ErrorFree {
    void operator()(GError* error) const { g_error_free(error); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;

struct KeyFileFree {
    void operator()(GKeyFile* file) const { g_key_file_free(file); }
};

struct GFree {
    void operator()(gchar* text) const { g_free(text); }
};
using GText = std::unique_ptr<gchar, GFree>;

std::string ConfigDirectory() {
    const char* const configured = std::getenv("XDG_CONFIG_HOME");
    if (configured != nullptr && configured[0] == '/') {
        return configured;
    }
    const char* home = std::getenv("HOME");
    if (home == nullptr || *home == '\0') {
        const passwd* const entry = ::getpwuid(::geteuid());
        home = entry != nullptr ? entry->pw_dir : "/";
    }
    return std::string(home) + "/.config";
}

bool WriteSecret(const char* entry, const std::string& value) {
    if (secretWritesFail) {
        return false;
    }
    GError* raw = nullptr;
    const std::string label = std::string(kApplication) + " " + entry;
    const gboolean stored = secret_password_store_sync(
        Schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value.c_str(), nullptr, &raw,
        "application", kApplication, "setting", entry, nullptr);
    const ErrorPtr error(raw);
    if (stored == FALSE) {
        TRACE("WriteProfileString: Unable to store [%s] in the Secret Service: [%s].\n", entry,
              error ? error->message : "unknown error");
        return false;
    }
    return true;
}

using StoreDone = std::function<void(bool)>;
using ReadDone = std::function<void(std::string)>;

void OnSecretStored(GObject* /*source*/, GAsyncResult* result, gpointer data) {
    const std::unique_ptr<StoreDone> done(static_cast<StoreDone*>(data));
    GError* raw = nullptr;
    const gboolean stored = secret_password_store_finish(result, &raw);
    const ErrorPtr error(raw);
    if (stored == FALSE) {
        TRACE("WriteProfileStringAsync: Unable to store a value in the Secret Service: [%s].\n",
              error ? error->message : "unknown error");
    }
    (*done)(stored != FALSE);
}

void OnSecretRead(GObject* /*source*/, GAsyncResult* result, gpointer data) {
    const std::unique_ptr<ReadDone> done(static_cast<ReadDone*>(data));
    GError* raw = nullptr;
    gchar* const secret = secret_password_lookup_finish(result, &raw);
    const ErrorPtr error(raw);
    if (secret == nullptr) {
        if (error) {
            TRACE("GetProfileStringAsync: Unable to read from the Secret Service: [%s].\n",
                  error->message);
        }
        (*done)(std::string());
        return;
    }
    std::string value = secret;
    secret_password_free(secret);
    (*done)(std::move(value));
}

std::string ReadSecret(const char* entry) {
    GError* raw = nullptr;
    gchar* const secret = secret_password_lookup_sync(Schema(), nullptr, &raw, "application",
                                                      kApplication, "setting", entry, nullptr);
    const ErrorPtr error(raw);
    if (secret == nullptr) {
        if (error) {
            TRACE("GetProfileString: Unable to read [%s] from the Secret Service: [%s].\n", entry,
                  error->message);
        }
        return {};
    }
    std::string value = secret;
    secret_password_free(secret);  // wipes the library's copy
    return value;
}

// Loads the key file; a missing file is an empty one. False when it exists but cannot be
// read or parsed.
bool LoadKeyFile(GKeyFile* file, const std::string& path) {
    GError* raw = nullptr;
    if (g_key_file_load_from_file(file, path.c_str(), G_KEY_FILE_KEEP_COMMENTS, &raw) != FALSE) {
        return true;
    }
    const ErrorPtr error(raw);
    if (error && error->domain == G_FILE_ERROR && error->code == G_FILE_ERROR_NOENT) {
        return true;
    }
    TRACE("Settings: Unable to read [%s]: [%s].\n", path.c_str(),
          error ? error->message : "unknown error");
    return false;
}

bool WriteKeyFile(const char* section, const char* entry, const std::string& value) {
    const std::string directory = ConfigDirectory() + "/Brisvane";
    if (g_mkdir_with_parents(directory.c_str(), 0700) != 0) {
        TRACE("WriteProfileString: Unable to create [%s]: [%s].\n", directory.c_str(),
              std::strerror(errno));
        return false;
    }
    const std::string path = SettingsFilePath();
    const std::unique_ptr<GKeyFile, KeyFileFree> file(g_key_file_new());
    if (!LoadKeyFile(file.get(), path)) {
        return false;  // never replace a file we could not understand
    }
    g_key_file_set_string(file.get(), section, entry, value.c_str());
    gsize length = 0;
    const GText data(g_key_file_to_data(file.get(), &length, nullptr));
    GError* raw = nullptr;
    // Written to a temporary file, synced and renamed over the old one.
    if (g_file_set_contents_full(path.c_str(), data.get(), static_cast<gssize>(length),
                                 G_FILE_SET_CONTENTS_CONSISTENT, 0600, &raw) == FALSE) {
        const ErrorPtr error(raw);
        TRACE("WriteProfileString: Unable to write [%s]: [%s].\n", path.c_str(),
              error ? error->message : "unknown error");
        return false;
    }
    return true;
}

std::string ReadKeyFile(const char* section, const char* entry) {
    const std::unique_ptr<GKeyFile, KeyFileFree> file(g_key_file_new());
    const std::string path = SettingsFilePath();
    if (!LoadKeyFile(file.get(), path)) {
        return {};
    }
    const GText value(g_key_file_get_string(file.get(), section, entry, nullptr));
    return value ? std::string(value.get()) : std::string();
}

}  // namespace

std::string SettingsFilePath() {
    return ConfigDirectory() + "/Brisvane/Velmora.conf";
}

bool WriteProfileString(const char* section, const char* entry, const std::string& value) {
    if (section == nullptr || entry == nullptr || *entry == '\0') {
        return false;
    }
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
    if (secretWritesFail) {
        // Still later, as a real failure would come.
        g_idle_add_full(
            G_PRIORITY_DEFAULT,
            [](gpointer data) -> gboolean {
                (*static_cast<StoreDone*>(data))(false);
                return G_SOURCE_REMOVE;
            },
            new StoreDone(std::move(done)),
            [](gpointer data) { delete static_cast<StoreDone*>(data); });
        return;
    }
    const std::string label = std::string(kApplication) + " " + entry;
    secret_password_store(Schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value.c_str(),
                          nullptr, OnSecretStored, new StoreDone(std::move(done)), "application",
                          kApplication, "setting", entry, nullptr);
}

void GetProfileStringAsync(const char* section, const char* entry,
                           std::function<void(std::string value)> done) {
    if (section == nullptr || entry == nullptr || *entry == '\0' ||
        HomeOf(entry) != Home::SecretService) {
        done(GetProfileString(section, entry));
        return;
    }
    secret_password_lookup(Schema(), nullptr, OnSecretRead, new ReadDone(std::move(done)),
                           "application", kApplication, "setting", entry, nullptr);
}

SecretWriteFailureForTests::SecretWriteFailureForTests() {
    secretWritesFail = true;
}

SecretWriteFailureForTests::~SecretWriteFailureForTests() {
    secretWritesFail = false;
}

}  // namespace Windows
