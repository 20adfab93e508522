// JSON as Dropbox's service writes it: keys in insertion order, ", " and ": " separators.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace Sim {

using Json = nlohmann::ordered_json;

std::string DumpDropboxStyle(const Json& value);
// {"error_summary": summary, "error": error}
std::string ErrorBody(const std::string& summary, const Json& error);

}  // namespace Sim
