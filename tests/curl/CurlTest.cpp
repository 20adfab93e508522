/*
 * Checks the `curl/` wrapper from end to end against an HTTPS server running inside the test
 * process. The server uses throwaway certificates, and the CA bundle is set once per suite.
 * Requests go through the positional `Get`/`Post` calls and the named-option
 * `GetBody`/`PostBody`/`PostForm` calls, and the tests check what the server received and what
 * came back. Non-2xx statuses come back as return values, while transport failures are thrown as
 * `Brisvane::Error` carrying a code and a table text. Separate tests cover the error table, URL
 * encoding, the upload sources and the response classes on their own, without a server.
 */
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

#include "common/Error.h"
#include "curl/CaBundle.h"
#include "curl/Curl.h"
#include "curl/Request.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestCertificates.h"

using testing_support::TempDir;
using testing_support::TestCertificates;
using testing_support::WriteAll;

namespace {

// An HTTPS server on a free loopback port with a certificate from a CA made for the run.
class HttpsServerTest : public testing::Test {
  protected:
    // Builds the certificates first because the server is constructed from their files. Each route
    // gives one test a known, checkable reply.
    static void SetUpTestSuite() {
        s_certificates = std::make_unique<TestCertificates>();
        s_server = std::make_unique<httplib::SSLServer>(s_certificates->certificateFile().c_str(),
                                                        s_certificates->keyFile().c_str());
        s_server->Get(
            R"(/status/(\d+))", [](const httplib::Request& request, httplib::Response& response) {
                // The regex capture becomes both the status and the JSON body, so `/status/404`
                // answers 404 with `{"status": 404}`.
                response.status = std::stoi(request.matches[1]);
                response.set_content("{\"status\": " + std::string(request.matches[1]) + "}",
                                     "application/json");
            });
        s_server->Post("/echo", [](const httplib::Request& request, httplib::Response& response) {
            response.set_content(request.body, "application/octet-stream");
        });
        s_server->Post("/form", [](const httplib::Request& request, httplib::Response& response) {
            response.set_content(request.get_header_value("Content-Type") + "\n" + request.body,
                                 "text/plain");
        });
        // Sleeps longer than any time-out the tests set, so a request here can only finish by
        // timing out.
        s_server->Get("/stall", [](const httplib::Request&, httplib::Response& response) {
            std::this_thread::sleep_for(std::chrono::seconds(5));
            response.set_content("late", "text/plain");
        });
        s_server->Get("/bytes/11", [](const httplib::Request&, httplib::Response& response) {
            response.set_content("0123456789A", "text/plain");
        });
        s_server->Get("/bytes/10", [](const httplib::Request&, httplib::Response& response) {
            response.set_content("0123456789", "text/plain");
        });
        // Binding to any port on loopback avoids clashes between concurrent runs. The chosen port
        // is kept so that `Url` can build addresses.
        s_port = s_server->bind_to_any_port("127.0.0.1");
        // `listen_after_bind` blocks, so it runs on its own thread until `stop`.
        s_thread = std::thread([] { s_server->listen_after_bind(); });
        // Waits until the server accepts connections, so the first test cannot race the listener.
        while (!s_server->is_running()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        // Makes every request in the suite trust the run's CA unless a test swaps the bundle.
        curl::SetCaBundle(s_certificates->caFile());
    }
    // `stop` must come before `join`, or the listening thread never returns.
    static void TearDownTestSuite() {
        s_server->stop();
        s_thread.join();
        s_server.reset();
        s_certificates.reset();
        // Clears the bundle so tests outside this suite do not inherit the run's CA.
        curl::SetCaBundle("");
    }
    // Uses `localhost` because that is the name the server certificate covers.
    static std::string Url(const std::string& path) {
        return "https://localhost:" + std::to_string(s_port) + path;
    }

    static std::unique_ptr<TestCertificates> s_certificates;
    static std::unique_ptr<httplib::SSLServer> s_server;
    static std::thread s_thread;
    static int s_port;
};

std::unique_ptr<TestCertificates> HttpsServerTest::s_certificates;
std::unique_ptr<httplib::SSLServer> HttpsServerTest::s_server;
std::thread HttpsServerTest::s_thread;
// Stays 0 until `SetUpTestSuite` binds a port.
int HttpsServerTest::s_port = 0;

// Fills the remaining positional arguments of `curl::Get` with fixed values, so each test varies
// only the URL, the response, verification and the time-out.
int GetWith(const std::string& url, curl::Response* response, bool verify = true,
            int timeout = 10) {
    return curl::Get(url, response, nullptr, verify, timeout, false, false, "",
                     curl::DefaultIPResolution);
}

}  // namespace

// Each of these statuses, errors included, must come back as the return value and in
// `returnCode()`, together with the body and headers.
TEST_F(HttpsServerTest, ErrorStatusesAreReturnedNotThrown) {
    for (const int status : {200, 404, 409, 500}) {
        curl::DataResponse response;
        EXPECT_EQ(GetWith(Url("/status/" + std::to_string(status)), &response), status);
        EXPECT_EQ(response.returnCode(), status);
        EXPECT_EQ(response.data(), "{\"status\": " + std::to_string(status) + "}");
        // `rfind(x, 0) == 0` is a starts-with check, so the stored headers begin with the status
        // line.
        EXPECT_EQ(response.headers().rfind("HTTP/1.1 " + std::to_string(status), 0), 0U);
    }
}

TEST_F(HttpsServerTest, PostSendsTheBodyUnchanged) {
    // The explicit length keeps the bytes after the embedded NUL, which the C-string constructor
    // would drop. This shows the body is sent by size, not up to a NUL.
    const std::string body("{\"path\": \"/Test\\u00e9\"}\0tail", 27);
    curl::DataResponse response;
    const curl::HeaderMap headers{{"Content-Type", "application/octet-stream"}};
    EXPECT_EQ(curl::Post(Url("/echo"), body.data(), static_cast<int>(body.size()), &response,
                         &headers, true, 10, false, false, "", curl::DefaultIPResolution),
              200);
    EXPECT_EQ(response.data(), body);
}

TEST_F(HttpsServerTest, CertificateFromAnUnknownCaIsRefusedOnlyWhenVerifying) {
    // Trusts only a CA that did not sign the server's certificate, so verification has to fail.
    curl::SetCaBundle(s_certificates->otherCaFile());
    curl::DataResponse response;
    try {
        GetWith(Url("/status/200"), &response, true);
        ADD_FAILURE() << "an unknown CA was trusted";
    } catch (const Brisvane::Error& e) {
        EXPECT_EQ(e.code(), 60);
        // The table's text, then libcurl's own detail.
        EXPECT_EQ(e.message().rfind("Problem with the CA cert (", 0), 0U) << e.message();
        EXPECT_NE(e.message().find("certificate"), std::string::npos) << e.message();
        // No HTTP reply arrived, so the response keeps a zero status.
        EXPECT_EQ(response.returnCode(), 0);
    }
    // Turning verification off lets the same request through. This shows the refusal came from
    // certificate checking and not from the server.
    EXPECT_EQ(GetWith(Url("/status/200"), &response, false), 200);
    // The checks above are all non-fatal, so execution always reaches this restore and later tests
    // see the suite's CA again.
    curl::SetCaBundle(s_certificates->caFile());
}

TEST_F(HttpsServerTest, HostNameMustMatchTheCertificate) {
    // The same server reached by its address: the certificate names only localhost.
    curl::DataResponse response;
    const std::string url = "https://127.0.0.1:" + std::to_string(s_port) + "/status/200";
    try {
        GetWith(url, &response, true);
        ADD_FAILURE() << "a certificate for another host was accepted";
    } catch (const Brisvane::Error& e) {
        EXPECT_EQ(e.code(), 60);
        // Not just "Problem with the CA cert": the detail names the host that did not match.
        EXPECT_EQ(e.message().rfind("Problem with the CA cert (", 0), 0U) << e.message();
        EXPECT_NE(e.message().find("127.0.0.1"), std::string::npos) << e.message();
    }
    // With verification off, the host-name mismatch is ignored and the request succeeds.
    EXPECT_EQ(GetWith(url, &response, false), 200);
}

TEST_F(HttpsServerTest, StalledServerTimesOut) {
    curl::DataResponse response;
    const auto start = std::chrono::steady_clock::now();
    try {
        // The answer comes after 5 s: a time-out stretched beyond that would let it in.
        GetWith(Url("/stall"), &response, true, 3);
        ADD_FAILURE() << "no time-out";
    } catch (const Brisvane::Error& e) {
        EXPECT_EQ(e.code(), 28);
        EXPECT_STREQ(e.what(), "Timeout");
        // A time-out is reported as not fatal.
        EXPECT_FALSE(e.isFatal());
    }
    // The 100 ms allowance below 3 s shows that the time-out was not cut short.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2900));
}

TEST_F(HttpsServerTest, SizeLimitFailsTheTransferAndKeepsNothing) {
    // Caps the body at 10 bytes, so the 10-byte route fits exactly and the 11-byte route overflows
    // by one.
    curl::DataResponse limited(10);
    EXPECT_EQ(GetWith(Url("/bytes/10"), &limited), 200);
    EXPECT_EQ(limited.data(), "0123456789");
    try {
        GetWith(Url("/bytes/11"), &limited);
        ADD_FAILURE() << "the limit was not enforced";
    } catch (const Brisvane::Error& e) {
        EXPECT_EQ(e.code(), 23);
        EXPECT_STREQ(e.what(), "An error occurred when processing received data");
    }
    // On overflow, the data kept from the earlier successful request is cleared as well, and the
    // status is reset to 0.
    EXPECT_EQ(limited.data(), "");
    EXPECT_TRUE(limited.sizeLimitHit());
    EXPECT_EQ(limited.returnCode(), 0);
}

TEST_F(HttpsServerTest, OneResponseServesSeveralRequests) {
    curl::DataResponse response;
    EXPECT_EQ(GetWith(Url("/status/404"), &response), 404);
    // Adds a stray byte between requests. The next check shows that a new request discards it
    // instead of appending to it.
    response.onData("x", 1);
    EXPECT_EQ(GetWith(Url("/bytes/10"), &response), 200);
    EXPECT_EQ(response.data(), "0123456789");
    EXPECT_EQ(response.headers().rfind("HTTP/1.1 200", 0), 0U);
    // A null response pointer is accepted, and the status still comes back.
    EXPECT_EQ(GetWith(Url("/bytes/10"), nullptr), 200);
}

// ---- requests with named options ----------------------------------------------------------

TEST_F(HttpsServerTest, NamedTimeoutBoundsTheTransferExactly) {
    curl::DataResponse response;
    const auto start = std::chrono::steady_clock::now();
    try {
        curl::GetBody(Url("/stall"), response, {.timeoutSeconds = 1});
        ADD_FAILURE() << "no time-out";
    } catch (const Brisvane::Error& e) {
        EXPECT_EQ(e.code(), 28);
    }
    // One second, not two: the time-out is taken as given.
    const auto elapsed = std::chrono::steady_clock::now() - start;
    // The 900–1900 ms window accepts a 1 s time-out and rejects one that was doubled.
    EXPECT_GE(elapsed, std::chrono::milliseconds(900));
    EXPECT_LT(elapsed, std::chrono::milliseconds(1900));
}

TEST_F(HttpsServerTest, HttpsOnlyAcceptsAnyCaseOfTheSchemeAndRefusesHttp) {
    const std::string rest = "://localhost:" + std::to_string(s_port) + "/status/200";
    // The scheme check ignores case.
    for (const char* scheme : {"https", "HTTPS", "Https"}) {
        curl::DataResponse response;
        EXPECT_EQ(curl::GetBody(scheme + rest, response, {.httpsOnly = true}), 200) << scheme;
    }
    for (const char* scheme : {"http", "HTTP", "ftp"}) {
        curl::DataResponse response;
        try {
            curl::GetBody(scheme + rest, response, {.httpsOnly = true});
            ADD_FAILURE() << scheme << " was let through";
        } catch (const Brisvane::Error& e) {
            // Refused by the protocol list before any connection, not by the server.
            EXPECT_EQ(e.code(), 1) << scheme << ": " << e.message();
        }
    }
}

TEST_F(HttpsServerTest, PostFormSendsTheFormContentTypeBesideOtherHeaders) {
    curl::DataResponse response;
    // The `/form` route echoes the Content-Type it received and then the body. The caller's
    // `text/plain` is replaced by the form type, while the extra header is sent without clashing
    // with it.
    EXPECT_EQ(curl::PostForm(Url("/form"), "a=1&b=%2B", response,
                             {.headers = {{"Content-Type", "text/plain"}, {"X-Extra", "1"}}}),
              200);
    EXPECT_EQ(response.data(), "application/x-www-form-urlencoded\na=1&b=%2B");
    const std::string body("{\"x\":1}");
    EXPECT_EQ(curl::PostBody(Url("/echo"), body, response,
                             {.headers = {{"Content-Type", "application/json"}}}),
              200);
    // The same response object is reused with `PostBody`, and the JSON body comes back unchanged.
    EXPECT_EQ(response.data(), body);
}

TEST_F(HttpsServerTest, ThreadsRequestAtOnceWithoutLockingAnything) {
    // Each thread keeps its own connections; DNS answers and TLS sessions are shared. Run
    // under ThreadSanitizer this also shows that the sharing is locked inside curl/.
    std::vector<std::thread> threads;
    std::atomic<int> answered{0};
    // Four threads each make five requests, so 20 correct answers means none failed or got mixed
    // up.
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&answered] {
            for (int i = 0; i < 5; ++i) {
                curl::DataResponse response;
                if (curl::GetBody(Url("/bytes/10"), response, {.httpsOnly = true}) == 200 &&
                    response.data() == "0123456789") {
                    // The counter is atomic because all four threads increment it.
                    ++answered;
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(answered.load(), 20);
}

TEST_F(HttpsServerTest, CaBundleIsNotReadFromTheEnvironmentPerRequest) {
    // The bundle this process was given stays in force whatever the variable says later.
    ::setenv("VELMORA_CA_BUNDLE", s_certificates->otherCaFile().c_str(), 1);
    curl::DataResponse response;
    // The request still succeeds with the suite's CA even though the variable now names the other
    // CA. This shows the variable is not consulted again for each request.
    EXPECT_EQ(curl::GetBody(Url("/status/200"), response, {}), 200);
    ::unsetenv("VELMORA_CA_BUNDLE");
    // `CaBundle()` still reports the file set in `SetUpTestSuite`.
    EXPECT_EQ(curl::CaBundle(), s_certificates->caFile());
}

TEST(CurlErrors, UnresolvableHostAndEmptyUrl) {
    curl::DataResponse response;
    try {
        // `.invalid` names never resolve, so this fails at the lookup stage with no network
        // dependence.
        GetWith("https://no-such-host.invalid/", &response, true, 10);
        ADD_FAILURE() << "resolved";
    } catch (const Brisvane::Error& e) {
        EXPECT_EQ(e.code(), 6);
        EXPECT_STREQ(e.what(), "Unable to resolve the host");
    }
    try {
        // An empty URL is rejected with its own error before any lookup.
        GetWith("", &response);
        ADD_FAILURE() << "empty URL accepted";
    } catch (const Brisvane::Error& e) {
        EXPECT_STREQ(e.what(), "No URL was specified");
    }
}

struct ErrorTextCase {
    int code;
    const char* text;
};

class ErrorTextTest : public testing::TestWithParam<ErrorTextCase> {};

TEST_P(ErrorTextTest, GivesTheTableText) {
    // Compares C strings exactly, so trailing spaces in the table text matter, as in the text for
    // code 58.
    EXPECT_STREQ(curl::ErrorText(GetParam().code), GetParam().text);
}

// Covers the first code, codes inside the table, and codes that fall back to the unknown-error
// text, including a negative code.
INSTANTIATE_TEST_SUITE_P(Codes, ErrorTextTest,
                         testing::Values(ErrorTextCase{0, "The operation completed successfully"},
                                         ErrorTextCase{6, "Unable to resolve the host"},
                                         ErrorTextCase{28, "Timeout"},
                                         ErrorTextCase{58, "Problem with the local certificate "},
                                         ErrorTextCase{64, "Requested FTP SSL level failed"},
                                         ErrorTextCase{50, "An unknown error has occurred"},
                                         ErrorTextCase{77, "An unknown error has occurred"},
                                         ErrorTextCase{-1, "An unknown error has occurred"}));

TEST(UrlEncode, EncodesEverythingButTheSafeSet) {
    // Space and `%` are escaped. Letters, digits and the punctuation in the next check are kept as
    // they are.
    EXPECT_EQ(curl::URLEncode("a b%c/d"), "a%20b%25c/d");
    EXPECT_EQ(curl::URLEncode("?@/;:=+$-_.*AZaz09"), "?@/;:=+$-_.*AZaz09");
    // Escapes use uppercase hex, and each byte of a multi-byte UTF-8 character is escaped on its
    // own.
    EXPECT_EQ(curl::URLEncode("&#\xc3\xa9\n"), "%26%23%C3%A9%0A");
    // The length argument limits how many input characters are encoded.
    EXPECT_EQ(curl::URLEncode("abc", 2), "ab");
    // "a b" encodes to "a%20b", which is 5 characters. A null input counts as length 0.
    EXPECT_EQ(curl::URLEncodedLength("a b"), 5);
    EXPECT_EQ(curl::URLEncodedLength(nullptr), 0);
    std::string out = "x=";
    // This overload appends to the existing string instead of replacing it.
    curl::URLEncode(out, "1 2");
    EXPECT_EQ(out, "x=1%202");
}

TEST(Sources, DataSourceHandsOutPiecesInOrder) {
    std::string body(40000, '\0');
    for (std::size_t i = 0; i < body.size(); ++i) {
        // A repeating, non-constant byte pattern means a piece handed out out of order or twice
        // would change `received`.
        body[i] = static_cast<char>(i * 7);
    }
    curl::DataSource source(body.data(), static_cast<int>(body.size()), false);
    std::string received;
    char buffer[16384];
    std::vector<std::size_t> pieces;
    for (;;) {
        const std::size_t got = source.read(buffer, sizeof buffer);
        pieces.push_back(got);
        if (got == 0) {
            break;
        }
        received.append(buffer, got);
    }
    // 40000 bytes read into a 16384-byte buffer come out as two full pieces, then 40000 − 32768 =
    // 7232, then 0 at the end.
    EXPECT_EQ(pieces, (std::vector<std::size_t>{16384, 16384, 7232, 0}));
    EXPECT_EQ(received, body);
}

TEST(Sources, FileSourceReadsResumesAndRemovesItsFile) {
    TempDir dir;
    const std::string path = dir.file("body");
    WriteAll(path, "hello world");
    {
        // With these flags, the file is deleted when the source is destroyed, as the check after
        // the block confirms.
        curl::FileSource source(path, true, false);
        EXPECT_EQ(source.size(), 11);
        char buffer[6];
        EXPECT_EQ(source.read(buffer, 6), 6U);
        // The second read carries on after "hello " and returns the 5 bytes that are left.
        EXPECT_EQ(source.read(buffer, 6), 5U);
        EXPECT_EQ(std::string(buffer, 5), "world");
        EXPECT_EQ(source.read(buffer, 6), 0U);
    }
    EXPECT_FALSE(std::filesystem::exists(path));

    curl::FileSource missing(dir.file("absent"), true, true);
    char buffer[4];
    // A missing file with these flags makes `read` return libcurl's abort value, which stops an
    // upload.
    EXPECT_EQ(missing.read(buffer, 4), static_cast<std::size_t>(CURL_READFUNC_ABORT));
}

TEST(Responses, ParseHeadersTakesOneNameAndValue) {
    curl::DataResponse response;
    // A single header line parses to its name and value, with the CRLF removed.
    response.onHeader("Retry-After: 30\r\n", 17);
    curl::HeaderMap map;
    response.parseHeaders(map);
    EXPECT_EQ(map["Retry-After"], "30");

    curl::DataResponse many;
    const std::string text = "HTTP/1.1 200 OK\r\nA: 1\r\nB: 2\r\n";
    many.onHeader(text.data(), text.size());
    // A block with several lines is rejected with an exception instead of being parsed.
    EXPECT_THROW(many.parseHeaders(map), Brisvane::Error);
    EXPECT_TRUE(many.onData("", 0));
    EXPECT_EQ(many.data(), "");
}

TEST(SecretResponse, KeepsEveryByteAcrossGrowthAndStopsAtItsLimit) {
    // The limit is 10000, and the chunks below add up to exactly 10000, so reaching the limit is
    // still accepted.
    curl::SecretResponse response(10000);
    std::string sent;
    // Chunks of uneven sizes take the buffer past its first reservation twice.
    for (std::size_t size : {1000U, 3500U, 17U, 4000U, 1483U}) {
        // Each chunk's letter depends on how many bytes came before it, so a lost or shifted byte
        // changes the final comparison.
        const std::string chunk(size, static_cast<char>('a' + sent.size() % 26));
        ASSERT_TRUE(response.onData(chunk.data(), chunk.size()));
        sent += chunk;
    }
    EXPECT_EQ(response.data(), sent);
    // One byte more than the limit stops the transfer and keeps what came before.
    EXPECT_FALSE(response.onData("xy", 2));
    EXPECT_EQ(response.data(), sent);
    // `reset` clears the data and allows writing again after the limit was hit.
    response.reset();
    EXPECT_TRUE(response.data().empty());
    EXPECT_TRUE(response.onData("ab", 2));
    EXPECT_EQ(response.data(), "ab");
}
