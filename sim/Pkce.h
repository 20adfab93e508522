// PKCE (RFC 7636) on the service side: checks a code verifier against the challenge that
// came with the authorisation request.
#pragma once

#include <string>

namespace Sim {

// Whether method is one the service knows: "S256" or "plain" (empty counts as plain).
bool KnownChallengeMethod(const std::string& method);
// Whether verifier is well formed (43 to 128 unreserved characters) and matches.
bool VerifierMatches(const std::string& verifier, const std::string& challenge,
                     const std::string& method);

}  // namespace Sim
