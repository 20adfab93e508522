/*
 * Writes JSON the way Dropbox's service does by walking objects and arrays itself, with ", " and
 * ": " separators. Scalars use nlohmann's compact dump, and keys keep insertion order because Json
 * is ordered_json. ErrorBody wraps a summary and an error value in the two-key error envelope.
 */
#include "sim/DropboxJson.h"

namespace Sim {

namespace {

void Dump(const Json& value, std::string& out) {
    if (value.is_object()) {
        out += '{';
        bool first = true;
        for (const auto& [key, item] : value.items()) {
            out += first ? "" : ", ";
            first = false;
            // Dumping the key as a JSON string quotes and escapes it.
            out += Json(key).dump();
            out += ": ";
            Dump(item, out);
        }
        out += '}';
    } else if (value.is_array()) {
        out += '[';
        for (std::size_t i = 0; i < value.size(); ++i) {
            out += i == 0 ? "" : ", ";
            Dump(value[i], out);
        }
        out += ']';
    } else {
        // Invalid UTF-8 in a string becomes U+FFFD instead of throwing.
        out += value.dump(-1, ' ', false, Json::error_handler_t::replace);
    }
}

}  // namespace

std::string DumpDropboxStyle(const Json& value) {
    std::string out;
    Dump(value, out);
    return out;
}

std::string ErrorBody(const std::string& summary, const Json& error) {
    Json body;
    body["error_summary"] = summary;
    body["error"] = error;
    return DumpDropboxStyle(body);
}

}  // namespace Sim
