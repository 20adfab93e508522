#include "cli/RefreshTokenStore.h"

#include <fcntl.h>
#include <libsecret/secret.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "cli/AtomicFile.h"
#include "cli/CheckOptions.h"
#include "cli/TokenFile.h"
#include "common/Text.h"

namespace RefreshTokenStore {

namespace {

// Items are found by their attributes whatever schema name stored them.
const SecretSchema* Schema() {
    static const SecretSchema kSchema = {"com.brisvane.Velmora",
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
    return &kSchema;
}

struct ErrorFree {
    void operator()(GError* error) const { g_error_free(error); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;

// Whether the keyring's default collection is there and unlocked. A locked or missing one
// would make libsecret ask for a password in a prompt that nobody on a server answers, so
// the probe uses its file instead.
bool KeyringUsable() {
    GError* raw = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &raw);
    const ErrorPtr serviceError(raw);
    if (service == nullptr) {
        return false;
    }
    raw = nullptr;
    SecretCollection* collection = secret_collection_for_alias_sync(
        service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &raw);
    const ErrorPtr collectionError(raw);
    const bool usable = collection != nullptr && secret_collection_get_locked(collection) == FALSE;
    if (collection != nullptr) {
        g_object_unref(collection);
    }
    g_object_unref(service);
    return usable;
}

// The token in the keyring; nullopt when there is none or no keyring answers.
std::optional<std::string> KeyringLookup() {
    if (!KeyringUsable()) {
        return std::nullopt;
    }
    GError* raw = nullptr;
    gchar* secret = secret_password_lookup_sync(Schema(), nullptr, &raw, "application", "Velmora",
                                                "setting", "DropboxRefreshToken", nullptr);
    const ErrorPtr error(raw);
    if (secret == nullptr) {
        return std::nullopt;
    }
    std::string token = secret;
    secret_password_free(secret);
    return token.empty() ? std::nullopt : std::optional<std::string>(token);
}

bool KeyringStore(const std::string& token) {
    if (!KeyringUsable()) {
        return false;
    }
    GError* raw = nullptr;
    const gboolean stored = secret_password_store_sync(
        Schema(), SECRET_COLLECTION_DEFAULT, "Velmora: Dropbox refresh token of velmora-check",
        token.c_str(), nullptr, &raw, "application", "Velmora", "setting", "DropboxRefreshToken",
        nullptr);
    const ErrorPtr error(raw);
    return stored != FALSE && raw == nullptr;
}

std::string ConfigHome() {
    const char* value = std::getenv("XDG_CONFIG_HOME");
    if (value != nullptr && *value == '/') {
        return value;
    }
    return UserHome() + "/.config";
}

}  // namespace

std::string TokenFilePath() {
    return ConfigHome() + "/Brisvane/velmora-check.token";
}

Stored Load() {
    Stored stored;
    if ((stored.token = KeyringLookup())) {
        return stored;
    }
    const std::string path = TokenFilePath();
    TokenFile file = ReadTokenFile(path);
    if (file.missing) {
        return stored;
    }
    if (!file.problem.empty()) {
        stored.problem = file.problem;
        if (file.shared) {
            stored.problem += " and run 'velmora-check authorize' again";
        }
        return stored;
    }
    stored.token = std::move(file.token);
    return stored;
}

std::string Save(const std::string& token) {
    if (KeyringStore(token)) {
        return "the keyring";
    }
    std::string path = TokenFilePath();
    for (const std::string& directory : {ConfigHome(), ConfigHome() + "/Brisvane"}) {
        if (::mkdir(directory.c_str(), 0700) != 0 && errno != EEXIST) {
            throw std::runtime_error("cannot make the directory '" + directory +
                                     "': " + std::strerror(errno));
        }
    }
    try {
        WriteFileAtomically(path, token + "\n", 0600);
    } catch (const std::runtime_error& e) {
        throw std::runtime_error("cannot write '" + path + "': " + e.what());
    }
    return path;
}

}  // namespace RefreshTokenStore
