/*
 * Wraps libsecret's password calls under one schema whose items carry the attributes application
 * and setting. The synchronous calls return their results directly; the asynchronous ones hand a
 * heap copy of the caller's callback to libsecret, and the matching finish handler takes it back,
 * logs any error and calls it once. Taken turns the library's secret into SecretText on both
 * paths, and Usable probes the default collection without storing anything.
 */
#include "windows/Keyring.h"

#include <libsecret/secret.h>

#include <memory>
#include <utility>

#include "common/Trace.h"
#include "windows/GLibOwners.h"

namespace Windows::Keyring {

namespace {

constexpr char kApplication[] = "Velmora";

// Built once and shared; the attribute list ends at the entry with a null name, and the flag lets
// lookups match items whatever schema name stored them.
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

// Drops one reference to a GObject, for the service and collection objects the sync calls return.
struct ObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
using ServicePtr = std::unique_ptr<SecretService, ObjectUnref>;
using CollectionPtr = std::unique_ptr<SecretCollection, ObjectUnref>;

// The library's copy of a secret, wiped and freed when it goes.
struct PasswordFree {
    void operator()(gchar* secret) const { secret_password_free(secret); }
};
using PasswordPtr = std::unique_ptr<gchar, PasswordFree>;

// An empty secret is reported as none, so an empty stored value looks like a missing item; the
// text is copied into SecretText before the owner wipes and frees the library's buffer.
std::optional<SecretText> Taken(PasswordPtr secret) {
    if (!secret || *secret == '\0') {
        return std::nullopt;
    }
    return SecretText(std::string(secret.get()));
}

using LookupDone = std::function<void(std::optional<SecretText>)>;
using StoreDone = std::function<void(bool)>;

void OnLookedUp(GObject* /*source*/, GAsyncResult* result, gpointer data) {
    // Takes back the callback allocated by LookupAsync, so it is deleted after being called, on
    // failure as well.
    const std::unique_ptr<LookupDone> done(static_cast<LookupDone*>(data));
    GError* raw = nullptr;
    PasswordPtr secret(secret_password_lookup_finish(result, &raw));
    const GErrorPtr error(raw);
    // A failed lookup is only logged; done still runs, with whatever Taken makes of the result.
    if (error) {
        TRACE("Keyring: Unable to read from the Secret Service: [%s].\n", error->message);
    }
    (*done)(Taken(std::move(secret)));
}

void OnStored(GObject* /*source*/, GAsyncResult* result, gpointer data) {
    // Takes back the callback allocated by StoreAsync, deleted after it has been called.
    const std::unique_ptr<StoreDone> done(static_cast<StoreDone*>(data));
    GError* raw = nullptr;
    const gboolean stored = secret_password_store_finish(result, &raw);
    const GErrorPtr error(raw);
    // Only the returned flag decides the outcome; the error, when present, only supplies the log
    // text.
    if (stored == FALSE) {
        TRACE("Keyring: Unable to store a value in the Secret Service: [%s].\n",
              error ? error->message : "unknown error");
    }
    (*done)(stored != FALSE);
}

}  // namespace

bool Usable() {
    GError* raw = nullptr;
    // Opening a session fails when no Secret Service answers; the error is owned only so that it
    // is freed.
    const ServicePtr service(secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &raw));
    const GErrorPtr serviceError(raw);
    if (!service) {
        return false;
    }
    raw = nullptr;
    const CollectionPtr collection(secret_collection_for_alias_sync(
        service.get(), SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &raw));
    const GErrorPtr collectionError(raw);
    // A missing default collection and a locked one both count as unusable.
    return collection && secret_collection_get_locked(collection.get()) == FALSE;
}

std::optional<SecretText> Lookup(const char* entry) {
    GError* raw = nullptr;
    // The attribute pairs end with nullptr, as libsecret's variadic calls need; the call waits for
    // the service's answer.
    PasswordPtr secret(secret_password_lookup_sync(Schema(), nullptr, &raw, "application",
                                                   kApplication, "setting", entry, nullptr));
    const GErrorPtr error(raw);
    if (error) {
        TRACE("Keyring: Unable to read [%s] from the Secret Service: [%s].\n", entry,
              error->message);
    }
    return Taken(std::move(secret));
}

bool Store(const char* entry, const std::string& label, const std::string& value) {
    GError* raw = nullptr;
    const gboolean stored = secret_password_store_sync(
        Schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value.c_str(), nullptr, &raw,
        "application", kApplication, "setting", entry, nullptr);
    const GErrorPtr error(raw);
    // A true flag with an error set still counts as a failure.
    if (stored == FALSE || error) {
        TRACE("Keyring: Unable to store [%s] in the Secret Service: [%s].\n", entry,
              error ? error->message : "unknown error");
        return false;
    }
    return true;
}

void Forget(const char* entry) {
    // No error is asked for, so a missing item or an absent service passes without a trace.
    secret_password_clear_sync(Schema(), nullptr, nullptr, "application", kApplication, "setting",
                               entry, nullptr);
}

void LookupAsync(const char* entry, std::function<void(std::optional<SecretText>)> done) {
    // Ownership of the heap callback passes through the user data to OnLookedUp.
    secret_password_lookup(Schema(), nullptr, OnLookedUp, new LookupDone(std::move(done)),
                           "application", kApplication, "setting", entry, nullptr);
}

void StoreAsync(const char* entry, const std::string& label, const std::string& value,
                std::function<void(bool stored)> done) {
    // Same hand-off as LookupAsync, here to OnStored.
    secret_password_store(Schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value.c_str(),
                          nullptr, OnStored, new StoreDone(std::move(done)), "application",
                          kApplication, "setting", entry, nullptr);
}

}  // namespace Windows::Keyring
