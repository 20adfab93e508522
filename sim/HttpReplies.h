// Small pieces the simulator's route files share.
#pragma once

#include <httplib.h>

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

}  // namespace Sim
