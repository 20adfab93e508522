// The CA file that verified requests trust instead of the system's store. Read from
// VELMORA_CA_BUNDLE once, on first use; a program that takes it as an option, and a test
// that makes its own CA, sets it instead. Safe to read from any thread.
#pragma once

#include <string>

namespace curl {

// The file's path; empty for the system's CA store.
std::string CaBundle();
// Replaces the path for the requests that start from now on; empty: the system's store.
void SetCaBundle(std::string path);

}  // namespace curl
