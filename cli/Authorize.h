// velmora-check authorize: the one-time OAuth 2 code flow with PKCE (S256) and offline
// access that leaves a refresh token for later runs; and getting an access token from it.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

// Runs the flow: prints the authorisation URL, reads the pasted code from in, exchanges it
// and stores the refresh token. Returns the exit status (0 done, 2 not done).
int RunAuthorize(const std::vector<std::string>& arguments, std::istream& in, std::ostream& out,
                 std::ostream& errors);

// An access token from the stored refresh token. Empty with *problem empty when nothing is
// stored; empty with *problem set when the refresh failed or the store is unusable.
std::string AccessTokenFromStoredRefresh(std::string* problem);
