// The address of Dropbox's authorisation page for a set of query parameters, each name and
// value URL-encoded by libcurl's URL API, in the order given.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "dropbox/Endpoints.h"

namespace Dropbox {

using QueryParameters = std::vector<std::pair<std::string, std::string>>;

// endpoints.authorizeUrl() with the parameters as its query. Throws Brisvane::Error when the
// web site's URL cannot be parsed.
std::string AuthorizeUrl(const Endpoints& endpoints, const QueryParameters& parameters);

}  // namespace Dropbox
