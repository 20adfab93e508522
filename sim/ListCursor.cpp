/*
 * Turns a listing cursor into opaque text and back: the fields become Dropbox-style JSON, then
 * each byte becomes two lower-case hex digits. Decoding reverses these steps and refuses any text
 * that does not yield a well-formed cursor: non-hex or odd-length text, missing or mistyped
 * fields, a path that is not a plain absolute path, or a limit outside 1 to 2000. Every refusal is
 * nullopt.
 */
#include "sim/ListCursor.h"

#include "sim/DropboxJson.h"

namespace Sim {

namespace {

constexpr std::uint64_t kMaxLimit = 2000;

// Anyone can write a cursor: its path meets the same rules as a path argument.
bool IsPlainPath(const std::string& path) {
    // An empty path is the root folder.
    if (path.empty()) {
        return true;
    }
    // Refuses relative paths, a trailing slash and embedded NUL bytes.
    if (path[0] != '/' || path.back() == '/' || path.find('\0') != std::string::npos) {
        return false;
    }
    // Each name runs between slashes. "/a" yields "a", then start becomes 3 and the loop ends;
    // "/a//b" yields an empty name and is refused.
    for (std::size_t start = 1; start <= path.size();) {
        const std::size_t end = std::min(path.find('/', start), path.size());
        const std::string name = path.substr(start, end - start);
        if (name.empty() || name == "." || name == "..") {
            return false;
        }
        start = end + 1;
    }
    return true;
}

}  // namespace

std::string EncodeCursor(const ListCursor& cursor) {
    static const char* const kHex = "0123456789abcdef";
    Json fields{{"epoch", cursor.epoch},
                {"path", cursor.path},
                {"recursive", cursor.recursive},
                {"seq", cursor.seq},
                {"limit", cursor.limit}};
    if (cursor.after) {
        fields["after"] = *cursor.after;
    }
    std::string text;
    for (const char c : DumpDropboxStyle(fields)) {
        const auto byte = static_cast<unsigned char>(c);
        text += kHex[byte >> 4];
        text += kHex[byte & 0x0F];
    }
    return text;
}

std::optional<ListCursor> DecodeCursor(const std::string& text) {
    // Only lower-case hex is accepted, in pairs, because EncodeCursor writes nothing else.
    if (text.empty() || text.size() % 2 != 0 ||
        text.find_first_not_of("0123456789abcdef") != std::string::npos) {
        return std::nullopt;
    }
    // Every character was checked above, so each maps to 0 through 15.
    auto nibble = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
    std::string decoded;
    for (std::size_t i = 0; i < text.size(); i += 2) {
        decoded += static_cast<char>(nibble(text[i]) * 16 + nibble(text[i + 1]));
    }
    const Json fields = Json::parse(decoded, nullptr, false);
    // value() with a null default turns a missing field into null, which fails its type test. A
    // negative seq or limit fails is_number_unsigned.
    if (!fields.is_object() || !fields.value("epoch", Json()).is_string() ||
        !fields.value("path", Json()).is_string() ||
        !fields.value("recursive", Json()).is_boolean() ||
        !fields.value("seq", Json()).is_number_unsigned() ||
        !fields.value("limit", Json()).is_number_unsigned() ||
        (fields.contains("after") && !fields["after"].is_string())) {
        return std::nullopt;
    }
    ListCursor cursor;
    cursor.epoch = fields["epoch"].get<std::string>();
    cursor.path = fields["path"].get<std::string>();
    cursor.recursive = fields["recursive"].get<bool>();
    cursor.seq = fields["seq"].get<std::uint64_t>();
    const auto limit = fields["limit"].get<std::uint64_t>();
    // The limit is checked as a 64-bit value before it is narrowed to size_t.
    if (!IsPlainPath(cursor.path) || limit < 1 || limit > kMaxLimit) {
        return std::nullopt;
    }
    cursor.limit = static_cast<std::size_t>(limit);
    if (fields.contains("after")) {
        cursor.after = fields["after"].get<std::string>();
    }
    return cursor;
}

}  // namespace Sim
