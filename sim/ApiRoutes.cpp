// The API routes of the simulator: files/upload, files/delete_v2, files/get_metadata,
// files/list_folder, files/list_folder/continue and files/list_folder/get_latest_cursor.
#include <httplib.h>

#include <algorithm>

#include "sim/HttpReplies.h"
#include "sim/Simulator.h"
#include "sim/UploadBody.h"

namespace Sim {

void Simulator::addApiRoutes() {
    // Checks the bearer token; answers and returns false when it is not good.
    auto authorize = [this](const httplib::Request& request, httplib::Response& response,
                            const std::string& route) {
        std::string value = request.get_header_value("Authorization");
        if (value.empty() && request.has_param("authorization")) {
            value = request.get_param_value("authorization");
        }
        if (value.empty()) {
            Answer(response,
                   {400,
                    "Must provide HTTP header \"Authorization\" or URL parameter "
                    "\"authorization\".",
                    kPlainText},
                   route);
            return false;
        }
        if (value.rfind("Bearer ", 0) != 0 || value.size() == 7) {
            Answer(response,
                   {400,
                    "Invalid authorization value in HTTP header \"Authorization\": \"" + value +
                        "\".  Expecting \"Bearer <oauth2-access-token>\".",
                    kPlainText},
                   route);
            return false;
        }
        const TokenStore::Check check = _tokens.check(value.substr(7));
        if (check == TokenStore::Check::Valid) {
            return true;
        }
        const bool expired = check == TokenStore::Check::Expired;
        const std::string tag = expired ? "expired_access_token" : "invalid_access_token";
        response.set_header("WWW-Authenticate", "Bearer realm=\"Dropbox-API\"");
        Answer(response, {401, ErrorBody(tag + (expired ? "/." : "/.."), Json{{".tag", tag}})},
               route);
        return false;
    };

    auto rpc = [this, authorize](const std::string& route,
                                 RouteResult (CloudStore::*operation)(const Json&)) {
        _server->Post(
            "/2/" + route, [this, authorize, route, operation](const httplib::Request& request,
                                                               httplib::Response& response) {
                if (applyFault(request, response) || !authorize(request, response, route)) {
                    return;
                }
                const std::optional<Json> argument = ReadRpcArgument(request, response, route);
                if (!argument) {
                    return;
                }
                Answer(response, (_store.*operation)(*argument), route);
            });
    };
    rpc("files/delete_v2", &CloudStore::deletePath);
    rpc("files/get_metadata", &CloudStore::getMetadata);
    rpc("files/list_folder", &CloudStore::listFolder);
    rpc("files/list_folder/continue", &CloudStore::listFolderContinue);
    rpc("files/list_folder/get_latest_cursor", &CloudStore::getLatestCursor);

    _server->Post("/2/files/upload", [this, authorize](const httplib::Request& request,
                                                       httplib::Response& response,
                                                       const httplib::ContentReader& reader) {
        const std::string route = "files/upload";
        // The body goes to a staging file as it arrives, and all of it is read before any
        // answer, so that the keep-alive connection stays in step.
        UploadBody body(_store.cloudRoot());
        reader([&body](const char* data, std::size_t length) { return body.append(data, length); });
        if (applyFault(request, response) || !authorize(request, response, route)) {
            return;
        }
        const std::string type = request.get_header_value("Content-Type");
        if (type != "application/octet-stream" && type != kCorsHack) {
            Answer(
                response,
                {400,
                 "Bad HTTP \"Content-Type\" header: \"" + type +
                     "\".  Expecting one of \"application/octet-stream\", \"" + kCorsHack + "\".",
                 kPlainText},
                route);
            return;
        }
        std::string text = request.get_header_value("Dropbox-API-Arg");
        // The header must be HTTP header safe: 0x7F and non-ASCII characters are written as
        // \uXXXX. Raw bytes are refused, so a client that forgets the escaping is caught.
        const bool headerSafe = std::all_of(text.begin(), text.end(), [](char c) {
            const auto byte = static_cast<unsigned char>(c);
            return byte < 0x7F;
        });
        if (text.empty() && request.has_param("arg")) {
            text = request.get_param_value("arg");
        }
        const Json argument = Json::parse(text, nullptr, false);
        if (!headerSafe || argument.is_discarded()) {
            Answer(response,
                   {400, "HTTP header \"Dropbox-API-Arg\": could not decode input as JSON",
                    kPlainText},
                   route);
            return;
        }
        int errorNumber = 0;
        if (!body.finish(&errorNumber)) {
            // A full or unwritable cloud, as Dropbox reports it for the path.
            Answer(response, WriteFailure(errorNumber), route);
            return;
        }
        if (body.tooLarge()) {
            Answer(response,
                   {409, ErrorBody("payload_too_large/...", Json{{".tag", "payload_too_large"}})},
                   route);
            return;
        }
        Answer(response, _store.upload(argument, body.path()), route);
    });
}

}  // namespace Sim
