/*
 * Keeps access tokens, authorisation codes and refresh tokens in three maps behind one mutex, and
 * each method holds that lock for its whole body. Access tokens and codes carry a steady-clock
 * expiry, while refresh tokens only record whether they came from a PKCE flow. issue and
 * issueRefreshToken create a random token and store it through add and addRefreshToken. redeemCode
 * consumes a code made by issueCode and checks its redirect URI and PKCE verifier.
 */
#include "sim/TokenStore.h"

#include "sim/ContentHash.h"
#include "sim/Pkce.h"

namespace Sim {

void TokenStore::add(const std::string& token, int lifetimeSeconds) {
    const std::lock_guard<std::mutex> lock(_mutex);
    // Adding a known token again replaces its expiry; a lifetime of zero or less makes the token
    // expired at once.
    _tokens[token] = Clock::now() + std::chrono::seconds(lifetimeSeconds);
}

std::string TokenStore::issue(int lifetimeSeconds) {
    std::string token = "sl." + RandomToken(64);
    add(token, lifetimeSeconds);
    return token;
}

TokenStore::Check TokenStore::check(const std::string& token) const {
    const std::lock_guard<std::mutex> lock(_mutex);
    const auto it = _tokens.find(token);
    if (it == _tokens.end()) {
        return Check::Unknown;
    }
    // The expiry instant itself already counts as Expired.
    return Clock::now() < it->second ? Check::Valid : Check::Expired;
}

bool TokenStore::expire(const std::string& token) {
    const std::lock_guard<std::mutex> lock(_mutex);
    const auto it = _tokens.find(token);
    if (it == _tokens.end()) {
        return false;
    }
    // Set one second in the past so that check reports Expired rather than Unknown; the entry
    // itself is kept.
    it->second = Clock::now() - std::chrono::seconds(1);
    return true;
}

std::string TokenStore::issueCode(const std::string& redirectUri, const CodeRequest& request) {
    // The random code is made before the lock is taken, so the lock covers only the map insert.
    std::string code = RandomToken(43);
    const std::lock_guard<std::mutex> lock(_mutex);
    _codes[code] = {Clock::now() + std::chrono::seconds(_codeLifetime), redirectUri, request};
    return code;
}

std::optional<std::string> TokenStore::redeemCode(const std::string& code,
                                                  const std::string& redirectUri,
                                                  const std::string& verifier,
                                                  CodeRequest* request) {
    const std::lock_guard<std::mutex> lock(_mutex);
    const auto it = _codes.find(code);
    // A code at or past its expiry is erased when it is looked up, so it reads as unknown from
    // then on.
    if (it == _codes.end() || Clock::now() >= it->second.expiry) {
        if (it != _codes.end()) {
            _codes.erase(it);
        }
        return std::string("code doesn't exist or has expired");
    }
    // Copied out because the erase on the next line invalidates the iterator.
    const Code issued = it->second;
    _codes.erase(it);  // single use, also when the redirect or verifier does not match
    if (issued.redirectUri != redirectUri) {
        return std::string("redirect_uri mismatch");
    }
    // A code issued without a challenge ignores the verifier entirely.
    if (!issued.request.challenge.empty() &&
        !VerifierMatches(verifier, issued.request.challenge, issued.request.challengeMethod)) {
        return std::string("invalid code verifier");
    }
    if (request != nullptr) {
        *request = issued.request;
    }
    return std::nullopt;
}

std::string TokenStore::issueRefreshToken(bool pkce) {
    std::string token = RandomToken(64);
    addRefreshToken(token, pkce);
    return token;
}

void TokenStore::addRefreshToken(const std::string& token, bool pkce) {
    const std::lock_guard<std::mutex> lock(_mutex);
    _refreshTokens[token] = pkce;
}

bool TokenStore::refreshTokenValid(const std::string& token, bool* pkce) const {
    const std::lock_guard<std::mutex> lock(_mutex);
    const auto it = _refreshTokens.find(token);
    if (it == _refreshTokens.end()) {
        return false;
    }
    *pkce = it->second;
    return true;
}

int TokenStore::revokeRefreshTokens(const std::string& token) {
    const std::lock_guard<std::mutex> lock(_mutex);
    // An empty token revokes every refresh token, so revokeRefreshTokens("") with three stored
    // returns 3. A named token returns 1 or 0.
    if (token.empty()) {
        const int count = static_cast<int>(_refreshTokens.size());
        _refreshTokens.clear();
        return count;
    }
    return static_cast<int>(_refreshTokens.erase(token));
}

// substr takes the whole token when it is shorter than 4 characters: "abc" gives "abc", the
// separator, then "3".
std::string MaskToken(const std::string& token) {
    return token.substr(0, 4) + "\xE2\x80\xA6" + std::to_string(token.size());
}

}  // namespace Sim
