// The check an access token passes before a run: long enough to be a Dropbox token, and not
// reported expired by Dropbox. Shared by the window's controller and velmora-check.
#pragma once

#include <string>

namespace Velmora {

// Throws Brisvane::Error with the reason when the token is too short or has expired; any
// other trouble asking Dropbox leaves the token counted as good.
void CheckAccessToken(const std::string& accessToken);

// A token as it may appear in the log: its first 4 characters, "…" and its length.
std::string MaskToken(const std::string& token);

}  // namespace Velmora
