// PKCE (RFC 7636) for the authorisation of a client without a secret: a random code
// verifier and its S256 challenge.
#pragma once

#include <string>

// 64 random characters from the unreserved set; throws std::runtime_error when the
// system has no randomness to give.
std::string MakeCodeVerifier();
// BASE64URL(SHA-256(verifier)) without padding.
std::string S256Challenge(const std::string& verifier);
