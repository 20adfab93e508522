// Access tokens of the app and OAuth authorisation codes, each with a lifetime, and the
// refresh tokens of offline access, which last until revoked.
#pragma once

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace Sim {

// What an authorisation request asked for besides the redirect: PKCE and offline access.
struct CodeRequest {
    std::string challenge;  // empty: no PKCE
    std::string challengeMethod;
    bool offline = false;
};

class TokenStore {
  public:
    enum class Check { Valid, Unknown, Expired };

    explicit TokenStore(int codeLifetimeSeconds) : _codeLifetime(codeLifetimeSeconds) {}

    void add(const std::string& token, int lifetimeSeconds);
    // A new random token.
    std::string issue(int lifetimeSeconds);
    Check check(const std::string& token) const;
    // Makes a known token expired; false when it is unknown.
    bool expire(const std::string& token);

    // A single-use code for the redirect URI (may be empty when none was given).
    std::string issueCode(const std::string& redirectUri, const CodeRequest& request = {});
    // Consumes the code; empty when fine, else the OAuth error description. A code issued
    // with a PKCE challenge needs the matching verifier; *request receives what it was
    // issued for.
    std::optional<std::string> redeemCode(const std::string& code, const std::string& redirectUri,
                                          const std::string& verifier = "",
                                          CodeRequest* request = nullptr);

    // A refresh token; pkce: it came from a PKCE flow, so refreshing needs no secret.
    std::string issueRefreshToken(bool pkce);
    void addRefreshToken(const std::string& token, bool pkce);
    // Whether the refresh token is known and not revoked; *pkce says how it was issued.
    bool refreshTokenValid(const std::string& token, bool* pkce) const;
    // Revokes one refresh token, or all of them for an empty token; the number revoked.
    int revokeRefreshTokens(const std::string& token);

  private:
    using Clock = std::chrono::steady_clock;
    struct Code {
        Clock::time_point expiry;
        std::string redirectUri;
        CodeRequest request;
    };

    mutable std::mutex _mutex;
    std::map<std::string, Clock::time_point> _tokens;
    std::map<std::string, Code> _codes;
    std::map<std::string, bool> _refreshTokens;  // token: issued to a PKCE client
    int _codeLifetime;
};

// The form a token may take in logs: its first 4 characters, "…", its length.
std::string MaskToken(const std::string& token);

}  // namespace Sim
