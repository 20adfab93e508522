// Small pieces the simulator's route files share.
#pragma once

#include <httplib.h>

#include <optional>
#include <string>

#include "sim/CloudStore.h"

namespace Sim {

inline const char* const kPlainText = "text/plain; charset=utf-8";
inline const char* const kCorsHack = "text/plain; charset=dropbox-cors-hack";

// Sends a route's result; a 400 detail gets Dropbox's "Error in call to API function" prefix.
inline void Answer(httplib::Response& response, const RouteResult& result,
                   const std::string& route) {
    response.status = result.status;
    const std::string body = result.status == 400
                                 ? "Error in call to API function \"" + route + "\": " + result.body
                                 : result.body;
    response.set_content(body, result.contentType.c_str());
}

// The JSON argument of an RPC request; nullopt after answering Dropbox's 400 for a wrong
// Content-Type or a body that is not JSON.
inline std::optional<Json> ReadRpcArgument(const httplib::Request& request,
                                           httplib::Response& response, const std::string& route) {
    const std::string type = request.get_header_value("Content-Type");
    if (type.rfind("application/json", 0) != 0 && type != kCorsHack) {
        Answer(response,
               {400,
                "Bad HTTP \"Content-Type\" header: \"" + type +
                    "\".  Expecting one of \"application/json\", \"" + kCorsHack + "\".",
                kPlainText},
               route);
        return std::nullopt;
    }
    Json argument = Json::parse(request.body, nullptr, false);
    if (argument.is_discarded()) {
        Answer(response, {400, "request body: could not decode input as JSON", kPlainText}, route);
        return std::nullopt;
    }
    return argument;
}

}  // namespace Sim
