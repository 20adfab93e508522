// Dropbox's content hash of a file: SHA-256 of each 4 MiB block, then SHA-256 of the
// concatenated block digests, as lower-case hex. The cloud reports it for every file, so
// equal hashes mean the cloud holds exactly these bytes.
#pragma once

#include <string>

namespace Dropbox {

std::string ContentHash(const std::string& bytes);

}  // namespace Dropbox
