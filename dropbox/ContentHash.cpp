/*
 * Splits the bytes into 4 MiB blocks and hashes each with SHA-256. It then hashes the concatenated
 * digests again and returns that final digest as 64 lower-case hex characters.
 */
#include "dropbox/ContentHash.h"

#include <openssl/sha.h>

#include <algorithm>

namespace Dropbox {

std::string ContentHash(const std::string& bytes) {
    constexpr std::size_t kBlock = std::size_t{4} * 1024 * 1024;
    std::string digests;
    // Example: 9 MiB gives blocks of 4, 4 and 1 MiB and 96 bytes of digests; empty input gives no
    // blocks, so the result is SHA-256 of nothing.
    for (std::size_t at = 0; at < bytes.size(); at += kBlock) {
        unsigned char digest[SHA256_DIGEST_LENGTH];
        SHA256(reinterpret_cast<const unsigned char*>(bytes.data() + at),
               std::min(kBlock, bytes.size() - at), digest);
        digests.append(reinterpret_cast<const char*>(digest), sizeof digest);
    }
    unsigned char total[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(digests.data()), digests.size(), total);
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (const unsigned char byte : total) {
        hex += kDigits[byte >> 4];
        hex += kDigits[byte & 0xF];
    }
    return hex;
}

}  // namespace Dropbox
