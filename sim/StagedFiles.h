// Whole-file reads and writes for the simulated cloud and client. A write goes to a staging
// file beside its target and is renamed into place, so neither side ever sees half a file.
#pragma once

#include <string>

namespace Sim {

// The file's bytes; empty when it cannot be read.
std::string ReadWhole(const std::string& path);
// Reads the file into `bytes`; false when it cannot be read.
bool ReadWhole(const std::string& path, std::string& bytes);
// Replaces or creates `path` through a staging file; false, with nothing left behind, on
// failure, with the errno value in *errorNumber when given.
bool WriteAtomically(const std::string& path, const std::string& bytes, int* errorNumber = nullptr);
// A new, short name for a staging file.
std::string StagingName();
// Whether a directory entry is one of the staging files, which both sides skip.
bool IsStagingName(const std::string& name);

}  // namespace Sim
