#include "dropbox/Dropbox.h"

#include <cstdio>
#include <cstdlib>

#include "common/Error.h"
#include "common/Files.h"
#include "common/MallocSentry.h"
#include "common/Text.h"
#include "common/Trace.h"
#include "curl/Curl.h"
#include "dropbox/JsonReader.h"

namespace Dropbox {

namespace {

const char* const kErrorSummaryQuery = "{'error_summary'";

std::string BaseUrl(const char* variable, const char* fallback) {
    const char* value = std::getenv(variable);
    std::string url = value != nullptr && *value != '\0' ? value : fallback;
    while (!url.empty() && url.back() == '/') {
        url.pop_back();
    }
    return url;
}

void AppendEscape(std::string& out, unsigned code) {
    char buffer[8];
    std::snprintf(buffer, sizeof buffer, "\\u%04x", code);
    out += buffer;
}

// Decodes the UTF-8 sequence at text[i] and moves i past it; a malformed sequence yields
// U+FFFD for its first byte.
unsigned DecodeUtf8(const std::string& text, std::size_t& i) {
    const auto first = static_cast<unsigned char>(text[i]);
    const int extra = first >= 0xF8   ? -1
                      : first >= 0xF0 ? 3
                      : first >= 0xE0 ? 2
                      : first >= 0xC0 ? 1
                                      : -1;
    if (extra < 0 || i + static_cast<std::size_t>(extra) >= text.size()) {
        ++i;
        return 0xFFFD;
    }
    unsigned code = first & (0x3Fu >> extra);
    for (int k = 1; k <= extra; ++k) {
        const auto next = static_cast<unsigned char>(text[i + static_cast<std::size_t>(k)]);
        if ((next & 0xC0) != 0x80) {
            ++i;
            return 0xFFFD;
        }
        code = (code << 6) | (next & 0x3Fu);
    }
    i += static_cast<std::size_t>(extra) + 1;
    return code;
}

}  // namespace

std::string ApiUrl() {
    return BaseUrl("VELMORA_DROPBOX_API_URL", "https://api.dropboxapi.com");
}

std::string ContentUrl() {
    return BaseUrl("VELMORA_DROPBOX_CONTENT_URL", "https://content.dropboxapi.com");
}

std::string JsonArgument(const std::string& path, bool forHeader) {
    std::string out = "{\"path\":\"";
    for (std::size_t i = 0; i < path.size();) {
        const auto c = static_cast<unsigned char>(path[i]);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
            ++i;
        } else if (c < 0x20 || (forHeader && c == 0x7F)) {
            AppendEscape(out, c);
            ++i;
        } else if (c < 0x80 || !forHeader) {
            out += static_cast<char>(c);
            ++i;
        } else {
            const unsigned code = DecodeUtf8(path, i);
            if (code >= 0x10000) {
                AppendEscape(out, 0xD800 + ((code - 0x10000) >> 10));
                AppendEscape(out, 0xDC00 + ((code - 0x10000) & 0x3FF));
            } else {
                AppendEscape(out, code);
            }
        }
    }
    out += "\"}";
    return out;
}

void setHeaders(curl::HeaderMap& headers, const std::string& accessToken,
                const std::string& contentType) {
    headers["Authorization"] = "Bearer " + accessToken;
    headers["Content-Type"] = contentType;
}

bool getJsonString(const char* json, const char* query, std::string& out) {
    JsonElement element;
    JsonRead(json, query, element);
    if (element.type != JsonString) {
        return false;
    }
    // Copied as written: escape sequences stay as they are.
    std::string copy(static_cast<std::size_t>(element.length) + 1, '\0');
    JsonCopyValue(copy.data(), json, query, element.length + 1);
    out = copy.substr(0, copy.find('\0'));
    return true;
}

std::string callDropbox(const std::string& url, const void* data, int length,
                        const curl::HeaderMap& headers, int timeoutSeconds) {
    curl::DataResponse response(0);
    try {
        curl::Post(url, data, length, &response, &headers, true, timeoutSeconds, false, false, "",
                   curl::DefaultIPResolution);
    } catch (const Brisvane::Error& e) {
        TRACE("Dropbox::callDropbox: POST failed [%s].\n", e.what());
        throw;
    }
    std::string body = response.data();
    const int status = response.returnCode();
    TRACE("Dropbox::callDropbox: Response data for url [%s] (%d):\n%s\n", url.c_str(), status,
          body.c_str());
    std::string summary;
    if (getJsonString(body.c_str(), kErrorSummaryQuery, summary)) {
        throw Brisvane::Error(summary);
    }
    if (status >= 400 && status <= 599) {
        throw Brisvane::Error(body);
    }
    return body;
}

std::string callDropbox(const std::string& url, const std::string& body,
                        const curl::HeaderMap& headers, int timeoutSeconds) {
    return callDropbox(url, body.data(), static_cast<int>(body.size()), headers, timeoutSeconds);
}

void uploadFile(const std::string& accessToken, const std::string& localPath,
                const std::string& cloudPath) {
    char* bytes = nullptr;
    const std::int32_t length = ReadFileContents(localPath.c_str(), &bytes);
    const MallocSentry owner(bytes);
    if (length < 0) {
        ASSERT_FAILED("Failed to read the file!");
        throw Brisvane::Error("Unable to read the file");
    }
    curl::HeaderMap headers;
    setHeaders(headers, accessToken, "application/octet-stream");
    headers["Dropbox-API-Arg"] = JsonArgument(cloudPath, true);
    callDropbox(ContentUrl() + "/2/files/upload", bytes, length, headers);
}

void deletePath(const std::string& accessToken, const std::string& path) {
    curl::HeaderMap headers;
    setHeaders(headers, accessToken, "application/json");
    callDropbox(ApiUrl() + "/2/files/delete_v2", JsonArgument(path, false), headers);
}

bool pathExists(const std::string& accessToken, const std::string& path) {
    curl::HeaderMap headers;
    setHeaders(headers, accessToken, "application/json");
    try {
        callDropbox(ApiUrl() + "/2/files/get_metadata", JsonArgument(path, false), headers);
        return true;
    } catch (const Brisvane::Error& e) {
        if (FindNoCase(e.message(), "path/not_found/") != std::string::npos) {
            return false;
        }
        throw;
    }
}

}  // namespace Dropbox
