/*
 * Turns a token endpoint's status and JSON body into a TokenReply. The parse does not throw. Token
 * strings are moved out of the parsed tree into SecretText, and error strings are flattened to one
 * line and capped. refused and problem then classify the reply for callers and for display.
 */
#include "dropbox/TokenReply.h"

#include <nlohmann/json.hpp>

#include "common/Text.h"

namespace Dropbox {

namespace {

constexpr std::size_t kMaxErrorBytes = 100;
constexpr std::size_t kMaxDescriptionBytes = 300;

// A non-object body yields null for every name. That includes the discarded value nlohmann gives
// when the body is not JSON.
const nlohmann::json* Field(const nlohmann::json& body, const char* name) {
    if (!body.is_object()) {
        return nullptr;
    }
    const auto field = body.find(name);
    return field != body.end() ? &*field : nullptr;
}

// A string field moved out of the parsed body, so no extra copy of a token is left behind.
std::string TakeString(nlohmann::json& body, const char* name) {
    // The const_cast is sound because body itself is non-const here.
    nlohmann::json* const field = const_cast<nlohmann::json*>(Field(body, name));
    if (field == nullptr || !field->is_string()) {
        return {};
    }
    return std::move(field->get_ref<std::string&>());
}

}  // namespace

bool TokenReply::refused() const {
    // Only a 400 counts as refused. rfind(…, 0) == 0 is a prefix test, so any error starting with
    // "invalid_client" matches.
    return status == 400 && (error == "invalid_grant" || error.rfind("invalid_client", 0) == 0);
}

std::string TokenReply::problem() const {
    if (ok()) {
        return {};
    }
    // Status 503 with no error gives "HTTP status 503". Error "invalid_grant" with description
    // "expired" gives "invalid_grant (expired)".
    const std::string what = error.empty() ? "HTTP status " + std::to_string(status) : error;
    return errorDescription.empty() ? what : what + " (" + errorDescription + ")";
}

TokenReply ParseTokenReply(int status, const std::string& body) {
    TokenReply reply;
    reply.status = status;
    nlohmann::json parsed = nlohmann::json::parse(body, nullptr, false);
    std::string access = TakeString(parsed, "access_token");
    reply.accessToken = SecretText(std::move(access));
    std::string refresh = TakeString(parsed, "refresh_token");
    reply.refreshToken = SecretText(std::move(refresh));
    // Only an integer is taken; a value such as 3600.5 leaves expiresInSeconds at -1.
    if (const nlohmann::json* expires = Field(parsed, "expires_in");
        expires != nullptr && expires->is_number_integer()) {
        reply.expiresInSeconds = expires->get<std::int64_t>();
    }
    reply.error = OneLineServerText(TakeString(parsed, "error"), kMaxErrorBytes);
    reply.errorDescription =
        OneLineServerText(TakeString(parsed, "error_description"), kMaxDescriptionBytes);
    return reply;
}

}  // namespace Dropbox
