// Calls to dropbox-sim's routes for its tests.
#pragma once

#include <string>

#include "curl/Curl.h"
#include "tests/support/DropboxSimFixture.h"

namespace testing_support {

// The status code, body text and raw header text of one POST, copied out of the curl response.
struct Reply {
    int status = 0;
    std::string body;
    std::string headers;
};

// Posts body with exactly the given headers and copies the status, body and headers into a Reply.
// The body length is narrowed to int for curl::Post.
inline Reply Call(const std::string& url, const std::string& body, const curl::HeaderMap& headers) {
    curl::DataResponse response;
    Reply reply;
    reply.status = curl::Post(url, body.data(), static_cast<int>(body.size()), &response, &headers,
                              true, 30, false, false, "", curl::DefaultIPResolution);
    reply.body = response.data();
    reply.headers = response.headers();
    return reply;
}

// Calls an RPC route under /2/ on the API URL with a JSON body. An empty token means the fixture's
// own token, so a test can pass another token to check how it is treated.
inline Reply Rpc(const DropboxSimFixture& sim, const std::string& route, const std::string& json,
                 const std::string& token = "") {
    return Call(sim.apiUrl() + "/2/" + route, json,
                {{"Authorization", "Bearer " + (token.empty() ? sim.token() : token)},
                 {"Content-Type", "application/json"}});
}

// Sends raw bytes to files/upload on the content URL rather than the API URL. The JSON argument
// travels in the Dropbox-API-Arg header, not in the body.
inline Reply Upload(const DropboxSimFixture& sim, const std::string& argument,
                    const std::string& bytes) {
    return Call(sim.contentUrl() + "/2/files/upload", bytes,
                {{"Authorization", "Bearer " + sim.token()},
                 {"Content-Type", "application/octet-stream"},
                 {"Dropbox-API-Arg", argument}});
}

}  // namespace testing_support
