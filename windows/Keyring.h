// Velmora's items in the Secret Service: one schema for every secret setting. An item is
// found by its attributes application=Velmora and setting=ENTRY, whatever schema name stored
// it, so items written by earlier versions are found too.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "common/SecretText.h"

namespace Windows::Keyring {

// Whether the default collection is there and unlocked. A locked or missing one would make
// libsecret ask for a password in a prompt, which nobody answers on a server.
bool Usable();

// The entry's secret; nullopt when there is none or no Secret Service answers.
std::optional<SecretText> Lookup(const char* entry);

// Stores the entry's secret under the label, replacing what was there. False when no
// Secret Service took it.
bool Store(const char* entry, const std::string& label, const std::string& value);

// Removes the entry's item, if any.
void Forget(const char* entry);

// The same for a caller on a window thread, which must not wait (storing may have to unlock
// the keyring at a password prompt): done runs later from the calling thread's main context.
void LookupAsync(const char* entry, std::function<void(std::optional<SecretText>)> done);
void StoreAsync(const char* entry, const std::string& label, const std::string& value,
                std::function<void(bool stored)> done);

}  // namespace Windows::Keyring
