// The per-user settings store: the two values Velmora remembers between runs.
//
// Values are addressed like the framework's profile strings, by section and entry. Each
// entry has its home in the table of SettingsStore.cpp:
//   "DropboxFolder"      in the key file $XDG_CONFIG_HOME/Brisvane/Velmora.conf (default
//                        ~/.config), group [Settings];
//   "DropboxAccessToken" in the Secret Service (libsecret) as the item with the attributes
//                        application=Velmora, setting=DropboxAccessToken; never in a file.
// Other entries go to the key file. The location is looked up on every call, so a test
// gets a throw-away store by pointing XDG_CONFIG_HOME at a temporary directory (the token
// then lives in the keyring of the test session).
//
// Nothing here throws and nothing is cached: every call opens, reads or writes one value
// and lets go again. Values are never deleted.
#pragma once

#include <string>

namespace Windows {

inline constexpr char kSettingsSection[] = "Settings";
inline constexpr char kDropboxFolderEntry[] = "DropboxFolder";
inline constexpr char kDropboxAccessTokenEntry[] = "DropboxAccessToken";

// Stores the value (replacing what was there). False when it could not be stored: no
// writable configuration directory, a key file that cannot be parsed (it is left as it
// is), no reachable Secret Service. The key file is replaced atomically.
bool WriteProfileString(const char* section, const char* entry, const std::string& value);

// The stored value; empty when it is missing or cannot be read.
std::string GetProfileString(const char* section, const char* entry);

// The key file's full path for the current environment.
std::string SettingsFilePath();

}  // namespace Windows
