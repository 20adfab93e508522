// Reads or writes one setting in a process of its own, so that a test can run the store
// with an environment of its choosing (no Secret Service, another configuration home).
//   settings_probe write ENTRY VALUE   exit 0 when stored, 1 when not
//   settings_probe read ENTRY          prints the value; exit 0
//   settings_probe usable              exit 0 when the keyring is usable, 1 when not
#include <cstring>
#include <iostream>

#include "windows/Keyring.h"
#include "windows/SettingsStore.h"

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "write") == 0) {
        return Windows::WriteProfileString(Windows::kSettingsSection, argv[2], argv[3]) ? 0 : 1;
    }
    if (argc == 3 && std::strcmp(argv[1], "read") == 0) {
        std::cout << Windows::GetProfileString(Windows::kSettingsSection, argv[2]);
        return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "usable") == 0) {
        return Windows::Keyring::Usable() ? 0 : 1;
    }
    std::cerr << "usage: settings_probe write ENTRY VALUE | read ENTRY | usable\n";
    return 2;
}
