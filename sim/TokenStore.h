// Access tokens of the app and OAuth authorisation codes, each with a lifetime.
#pragma once

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace Sim {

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
    std::string issueCode(const std::string& redirectUri);
    // Consumes the code; empty when fine, else the OAuth error description.
    std::optional<std::string> redeemCode(const std::string& code, const std::string& redirectUri);

  private:
    using Clock = std::chrono::steady_clock;
    struct Code {
        Clock::time_point expiry;
        std::string redirectUri;
    };

    mutable std::mutex _mutex;
    std::map<std::string, Clock::time_point> _tokens;
    std::map<std::string, Code> _codes;
    int _codeLifetime;
};

// The form a token may take in logs: its first 4 characters, "…", its length.
std::string MaskToken(const std::string& token);

}  // namespace Sim
