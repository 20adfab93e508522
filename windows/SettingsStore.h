// The per-user settings store: the two values Velmora remembers between runs.
//
// Values are addressed like the framework's profile strings, by section and entry. Each
// entry has its home in the table of SettingsStore.cpp:
//   "DropboxFolder"      in the key file $XDG_CONFIG_HOME/Brisvane/Velmora.conf (default
//                        ~/.config), group [Settings];
//   "DropboxAccessToken" in the Secret Service (windows/Keyring.h) as the item with the
//                        attributes application=Velmora, setting=DropboxAccessToken; never
//                        in a file;
//   "DropboxRefreshToken" likewise (velmora-check's, which keeps it in a private file of
//                        its own where no keyring is usable).
// Other entries go to the key file. The location is looked up on every call, so a test
// gets a throw-away store by pointing XDG_CONFIG_HOME at a temporary directory (the token
// then lives in the keyring of the test session).
//
// Nothing here throws and nothing is cached: every call opens, reads or writes one value
// and lets go again. Values are never deleted.
#pragma once

#include <functional>
#include <string>

namespace Windows {

inline constexpr char kSettingsSection[] = "Settings";
inline constexpr char kDropboxFolderEntry[] = "DropboxFolder";
inline constexpr char kDropboxAccessTokenEntry[] = "DropboxAccessToken";
// velmora-check's refresh token from its lasting authorisation.
inline constexpr char kDropboxRefreshTokenEntry[] = "DropboxRefreshToken";
// "1" when the window's runs use precise timing; kept beside the folder.
inline constexpr char kPreciseTimingEntry[] = "PreciseTiming";

// Stores the value (replacing what was there). False when it could not be stored: no
// writable configuration directory, a key file that cannot be parsed (it is left as it
// is), no reachable Secret Service. The key file is replaced atomically.
bool WriteProfileString(const char* section, const char* entry, const std::string& value);

// The stored value; empty when it is missing or cannot be read.
std::string GetProfileString(const char* section, const char* entry);

// The same for a caller on a window thread, which must not wait: writing to the Secret
// Service may have to unlock the keyring and so wait for the user at a password prompt.
// done runs later from the calling thread's main context with the outcome (or the value
// read); key-file entries are done at once and done runs before the call returns.
void WriteProfileStringAsync(const char* section, const char* entry, const std::string& value,
                             std::function<void(bool stored)> done);
void GetProfileStringAsync(const char* section, const char* entry,
                           std::function<void(std::string value)> done);

// While one lives, every write to the Secret Service fails, as with no reachable service
// or a keyring that stays locked; for tests of what the user is told then.
class SecretWriteFailureForTests {
  public:
    SecretWriteFailureForTests();
    ~SecretWriteFailureForTests();
    SecretWriteFailureForTests(const SecretWriteFailureForTests&) = delete;
    SecretWriteFailureForTests& operator=(const SecretWriteFailureForTests&) = delete;
};

// $XDG_CONFIG_HOME when it is an absolute path, else ~/.config.
std::string ConfigHome();

// The key file's full path for the current environment.
std::string SettingsFilePath();

}  // namespace Windows
