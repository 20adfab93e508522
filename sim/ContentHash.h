// Dropbox's content hash: SHA-256 of each 4 MiB block, then SHA-256 of the concatenated
// block digests, in lower-case hex.
#pragma once

#include <string>

namespace Sim {

std::string ContentHash(const std::string& bytes);
// The same for a file, read a block at a time; empty when the file cannot be read.
std::string ContentHashOfFile(const std::string& path);
// Random bytes from OpenSSL, as lower-case hex or URL-safe text.
std::string RandomHex(std::size_t bytes);
std::string RandomToken(std::size_t characters);

}  // namespace Sim
