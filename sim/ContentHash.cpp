/*
 * Computes Dropbox's block-wise content hash of a string or of a file, and makes random hex
 * strings and URL-safe tokens from OpenSSL's RAND_bytes. Both hash routes append each block's raw
 * 32-byte SHA-256 digest to one string, then OverallHash takes SHA-256 of that string and writes
 * it as lower-case hex. The file route reads one kBlock at a time, so only one block is held in
 * memory. The random helpers throw std::runtime_error when OpenSSL cannot supply bytes.
 */
#include "sim/ContentHash.h"

#include <openssl/rand.h>
#include <openssl/sha.h>

#include <algorithm>
#include <fstream>
#include <stdexcept>
#include <vector>

namespace Sim {

namespace {

constexpr std::size_t kBlock = std::size_t{4} * 1024 * 1024;

std::string Hex(const unsigned char* bytes, std::size_t count) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(count * 2);
    for (std::size_t i = 0; i < count; ++i) {
        // High nibble first: byte 0xA7 becomes "a7".
        out += kDigits[bytes[i] >> 4];
        out += kDigits[bytes[i] & 0xF];
    }
    return out;
}

std::vector<unsigned char> RandomBytes(std::size_t count) {
    std::vector<unsigned char> bytes(count);
    if (RAND_bytes(bytes.data(), static_cast<int>(count)) != 1) {
        throw std::runtime_error("no random bytes");
    }
    return bytes;
}

void AddBlockDigest(const char* block, std::size_t length, std::string& digests) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(block), length, digest);
    digests.append(reinterpret_cast<const char*>(digest), sizeof digest);
}

std::string OverallHash(const std::string& digests) {
    unsigned char overall[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(digests.data()), digests.size(), overall);
    return Hex(overall, sizeof overall);
}

}  // namespace

std::string ContentHash(const std::string& bytes) {
    std::string digests;
    for (std::size_t offset = 0; offset < bytes.size(); offset += kBlock) {
        // The last block may be short: 5 MiB gives a 4 MiB block and a 1 MiB block. Empty input
        // adds no digest, so the result is SHA-256 of an empty string.
        AddBlockDigest(bytes.data() + offset, std::min(kBlock, bytes.size() - offset), digests);
    }
    return OverallHash(digests);
}

std::string ContentHashOfFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return "";
    }
    std::string digests;
    std::vector<char> block(kBlock);
    // A short final read sets failbit and ends the loop. A file whose size is an exact multiple of
    // kBlock ends with a read of 0 bytes, which adds no digest.
    while (in) {
        in.read(block.data(), static_cast<std::streamsize>(block.size()));
        const auto length = static_cast<std::size_t>(in.gcount());
        if (length > 0) {
            AddBlockDigest(block.data(), length, digests);
        }
    }
    // Reaching end of file sets eof and fail but not bad, so only a real read error gives "".
    return in.bad() ? "" : OverallHash(digests);
}

std::string RandomHex(std::size_t bytes) {
    const auto random = RandomBytes(bytes);
    return Hex(random.data(), random.size());
}

std::string RandomToken(std::size_t characters) {
    static constexpr char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    const auto random = RandomBytes(characters);
    std::string out;
    for (const unsigned char byte : random) {
        // The low six bits pick one of the 64 characters; 256 is a multiple of 64, so each
        // character is equally likely.
        out += kAlphabet[byte & 63];
    }
    return out;
}

}  // namespace Sim
