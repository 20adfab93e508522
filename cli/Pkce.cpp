#include "cli/Pkce.h"

#include <openssl/evp.h>
#include <openssl/sha.h>
#include <sys/random.h>

#include <stdexcept>

std::string MakeCodeVerifier() {
    static constexpr char kUnreserved[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~";
    static constexpr std::size_t kLength = 64;
    unsigned char bytes[kLength];
    std::size_t done = 0;
    while (done < kLength) {
        const ssize_t count = ::getrandom(bytes + done, kLength - done, 0);
        if (count <= 0) {
            throw std::runtime_error("no random bytes for the code verifier");
        }
        done += static_cast<std::size_t>(count);
    }
    std::string verifier;
    for (const unsigned char byte : bytes) {
        // 66 characters: 256 % 66 leaves a slight bias, harmless at 64 characters.
        verifier += kUnreserved[byte % (sizeof kUnreserved - 1)];
    }
    return verifier;
}

std::string S256Challenge(const std::string& verifier) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest);
    std::string text(4 * ((SHA256_DIGEST_LENGTH + 2) / 3) + 1, '\0');
    const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), digest,
                                       SHA256_DIGEST_LENGTH);
    text.resize(static_cast<std::size_t>(length));
    while (!text.empty() && text.back() == '=') {
        text.pop_back();
    }
    for (char& c : text) {
        c = c == '+' ? '-' : c == '/' ? '_' : c;
    }
    return text;
}
