/*
 * Checks a PKCE code verifier. It must be 43 to 128 unreserved characters. For S256, its SHA-256
 * digest, base64url-encoded without padding, must equal the challenge; for any other method, the
 * verifier itself must equal it.
 */
#include "sim/Pkce.h"

#include <openssl/evp.h>
#include <openssl/sha.h>

namespace Sim {

namespace {

bool Unreserved(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

std::string Base64Url(const unsigned char* bytes, int count) {
    // EVP_EncodeBlock writes four padded characters per three bytes plus a NUL, hence the +1. A
    // 32-byte digest gives 44 characters, then 43 once its '=' goes.
    std::string text(static_cast<std::size_t>(4 * ((count + 2) / 3)) + 1, '\0');
    const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), bytes, count);
    text.resize(static_cast<std::size_t>(length));
    while (!text.empty() && text.back() == '=') {
        text.pop_back();
    }
    for (char& c : text) {
        c = c == '+' ? '-' : c == '/' ? '_' : c;
    }
    return text;
}

}  // namespace

bool KnownChallengeMethod(const std::string& method) {
    return method.empty() || method == "S256" || method == "plain";
}

bool VerifierMatches(const std::string& verifier, const std::string& challenge,
                     const std::string& method) {
    if (verifier.size() < 43 || verifier.size() > 128) {
        return false;
    }
    for (const char c : verifier) {
        if (!Unreserved(c)) {
            return false;
        }
    }
    if (method == "S256") {
        unsigned char digest[SHA256_DIGEST_LENGTH];
        SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest);
        return Base64Url(digest, SHA256_DIGEST_LENGTH) == challenge;
    }
    return verifier == challenge;
}

}  // namespace Sim
