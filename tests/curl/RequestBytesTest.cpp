// The exact bytes a request puts on the wire, seen by a raw TCP listener.
#include <gtest/gtest.h>

#include <string>

#include "curl/Curl.h"
#include "tests/support/RawListener.h"

using testing_support::RawListener;

// The map literal lists the headers out of key order, so the order checked below (Authorization,
// Content-Type, Dropbox-API-Arg) is the map's sorted key order, not the order written here.
TEST(RequestBytes, HeadersGoInMapOrderAndTheBodyUnchanged) {
    RawListener listener;
    const curl::HeaderMap headers{{"Dropbox-API-Arg", "{\"path\": \"/a\"}"},
                                  {"Content-Type", "application/octet-stream"},
                                  {"Authorization", "Bearer abc"}};
    // The explicit length of 11 keeps the embedded NUL and the "end" after it, which a plain C
    // string would cut off; the CR LF inside checks that the body is not read as header lines.
    const std::string body("bytes\r\n\0end", 11);
    EXPECT_EQ(
        curl::Post(listener.url("/2/files/upload"), body.data(), static_cast<int>(body.size()),
                   nullptr, &headers, true, 10, false, false, "", curl::DefaultIPResolution),
        200);
    const std::string& request = listener.request();
    const std::string expectedStart = "POST /2/files/upload HTTP/1.1\r\nHost: 127.0.0.1:";
    // rfind with position 0 only matches at the start, so this is a prefix test.
    EXPECT_EQ(request.rfind(expectedStart, 0), 0U) << request;
    const auto authorization = request.find("\r\nAuthorization: Bearer abc\r\n");
    const auto contentType = request.find("\r\nContent-Type: application/octet-stream\r\n");
    const auto argument = request.find("\r\nDropbox-API-Arg: {\"path\": \"/a\"}\r\n");
    ASSERT_NE(authorization, std::string::npos) << request;
    EXPECT_LT(authorization, contentType);
    EXPECT_LT(contentType, argument);
    // The body must be the last bytes the listener saw, byte for byte, NUL included.
    EXPECT_EQ(request.substr(request.size() - body.size()), body);
    EXPECT_EQ(request.find("User-Agent"), std::string::npos);
}

TEST(RequestBytes, EmptyHeaderMapAddsNothing) {
    RawListener listener;
    const curl::HeaderMap none;
    EXPECT_EQ(curl::Get(listener.url("/x"), nullptr, &none, true, 10, false, false, "",
                        curl::DefaultIPResolution),
              200);
    const std::string& request = listener.request();
    const std::string prefix = "GET /x HTTP/1.1\r\nHost: 127.0.0.1:";
    ASSERT_EQ(request.rfind(prefix, 0), 0U) << request;
    // Searching from the prefix's end skips the port digits to the end of the Host line; only
    // Accept and the blank line may follow it.
    EXPECT_EQ(request.substr(request.find("\r\n", prefix.size())), "\r\nAccept: */*\r\n\r\n");
}

TEST(RequestBytes, DeleteRequestSendsTheMethodWithoutBody) {
    RawListener listener;
    EXPECT_EQ(curl::Request("DELETE", listener.url("/item"), nullptr, nullptr, nullptr, true, 10,
                            false, false, "", curl::DefaultIPResolution),
              200);
    const std::string& request = listener.request();
    EXPECT_EQ(request.rfind("DELETE /item HTTP/1.1\r\n", 0), 0U) << request;
    // The request ends at the blank line after the headers, so no body bytes follow.
    EXPECT_EQ(request.substr(request.size() - 4), "\r\n\r\n");
    EXPECT_EQ(request.find("Content-Length"), std::string::npos);
}
