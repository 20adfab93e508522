// The API routes of the simulator: files/upload, files/delete_v2, files/get_metadata,
// files/list_folder, files/list_folder/continue and files/list_folder/get_latest_cursor.
#include <httplib.h>

#include <algorithm>

#include "sim/HttpReplies.h"
#include "sim/Simulator.h"
#include "sim/UploadBody.h"

namespace Sim {

namespace {

const char* const kUploadRoute = "files/upload";

using RpcOperation = RouteResult (CloudStore::*)(const Json&);

// Checks the bearer token; answers and returns false when it is not good.
bool Authorized(TokenStore& tokens, const httplib::Request& request, httplib::Response& response,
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
    const TokenStore::Check check = tokens.check(value.substr(7));
    if (check == TokenStore::Check::Valid) {
        return true;
    }
    const bool expired = check == TokenStore::Check::Expired;
    const std::string tag = expired ? "expired_access_token" : "invalid_access_token";
    response.set_header("WWW-Authenticate", "Bearer realm=\"Dropbox-API\"");
    Answer(response, {401, ErrorBody(tag + (expired ? "/." : "/.."), Json{{".tag", tag}})}, route);
    return false;
}

void ServeRpc(CloudStore& store, RpcOperation operation, const std::string& route,
              const httplib::Request& request, httplib::Response& response) {
    const std::optional<Json> argument = ReadRpcArgument(request, response, route);
    if (argument) {
        Answer(response, (store.*operation)(*argument), route);
    }
}

// The upload's argument from its Dropbox-API-Arg header (or "arg" parameter); nullopt after
// answering 400 for a wrong Content-Type or an argument that cannot be read.
std::optional<Json> ReadUploadArgument(const httplib::Request& request,
                                       httplib::Response& response) {
    const std::string type = request.get_header_value("Content-Type");
    if (type != "application/octet-stream" && type != kCorsHack) {
        Answer(response,
               {400,
                "Bad HTTP \"Content-Type\" header: \"" + type +
                    "\".  Expecting one of \"application/octet-stream\", \"" + kCorsHack + "\".",
                kPlainText},
               kUploadRoute);
        return std::nullopt;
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
    Json argument = Json::parse(text, nullptr, false);
    if (!headerSafe || argument.is_discarded()) {
        Answer(response,
               {400, "HTTP header \"Dropbox-API-Arg\": could not decode input as JSON", kPlainText},
               kUploadRoute);
        return std::nullopt;
    }
    return argument;
}

// files/upload once its whole body is in the staging file.
void ServeUpload(CloudStore& store, UploadBody& body, const httplib::Request& request,
                 httplib::Response& response) {
    const std::optional<Json> argument = ReadUploadArgument(request, response);
    if (!argument) {
        return;
    }
    int errorNumber = 0;
    if (!body.finish(&errorNumber)) {
        // A full or unwritable cloud, as Dropbox reports it for the path.
        Answer(response, WriteFailure(errorNumber), kUploadRoute);
        return;
    }
    if (body.tooLarge()) {
        Answer(response,
               {409, ErrorBody("payload_too_large/...", Json{{".tag", "payload_too_large"}})},
               kUploadRoute);
        return;
    }
    Answer(response, store.upload(*argument, body.path()), kUploadRoute);
}

}  // namespace

void Simulator::addApiRoutes() {
    auto rpc = [this](const std::string& route, RpcOperation operation) {
        _server->Post("/2/" + route, [this, route, operation](const httplib::Request& request,
                                                              httplib::Response& response) {
            if (!applyFault(request, response) && Authorized(_tokens, request, response, route)) {
                ServeRpc(_store, operation, route, request, response);
            }
        });
    };
    rpc("files/delete_v2", &CloudStore::deletePath);
    rpc("files/get_metadata", &CloudStore::getMetadata);
    rpc("files/list_folder", &CloudStore::listFolder);
    rpc("files/list_folder/continue", &CloudStore::listFolderContinue);
    rpc("files/list_folder/get_latest_cursor", &CloudStore::getLatestCursor);

    _server->Post(std::string("/2/") + kUploadRoute, [this](const httplib::Request& request,
                                                            httplib::Response& response,
                                                            const httplib::ContentReader& reader) {
        // The body goes to a staging file as it arrives, and all of it is read
        // before any answer, so that the keep-alive connection stays in step.
        UploadBody body(_store.cloudRoot());
        reader([&body](const char* data, std::size_t length) { return body.append(data, length); });
        if (!applyFault(request, response) &&
            Authorized(_tokens, request, response, kUploadRoute)) {
            ServeUpload(_store, body, request, response);
        }
    });
}

}  // namespace Sim
