/*
 * Drives the Dropbox client functions against a simulated server, a raw TLS listener and a silent
 * socket, and checks what each call returns, throws or puts on the wire. The fixture's helpers
 * write local files into a temporary directory, read back the simulator's request log and make a
 * route return a canned reply, all through the simulator's control channel. Tests upload, look up,
 * delete and list paths, then compare the files that land in the simulated app folder, the logged
 * requests, or the message and code of the thrown error. Two parameterised tables run canned
 * replies through the delete route. The later tests leave the simulator to inspect raw request
 * bytes, endpoint overrides and the refusal of plain http.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>

#include "common/Error.h"
#include "dropbox/Dropbox.h"
#include "tests/support/DropboxSimFixture.h"
#include "tests/support/LogCapture.h"
#include "tests/support/RawListener.h"
#include "tests/support/ScopedCaBundle.h"
#include "tests/support/ScopedEndpoints.h"
#include "tests/support/TestCertificates.h"

using namespace testing_support;
using Json = nlohmann::json;

namespace {

// gtest builds a new fixture object for each test, so each test gets its own simulator member and
// temporary directory.
class DropboxClientTest : public testing::Test {
  protected:
    // Writes the contents into a file of that name inside the temporary directory and returns its
    // full path, ready to pass to uploadFile.
    std::string local(const std::string& name, const std::string& contents) {
        std::string path = _files.file(name);
        WriteAll(path, contents);
        return path;
    }
    // Fetches the simulator's log of received requests and parses it; tests index the result as an
    // array in arrival order. A reply that is not JSON makes the parse throw.
    Json requestLog() {
        std::string log;
        _sim.control("requests", "{}", &log);
        return Json::parse(log);
    }
    // Makes the given route answer with this status, body and content type. Because ASSERT_EQ sits
    // in a void helper, a failed registration ends only this helper: the test is marked failed,
    // but the caller carries on.
    void fault(const std::string& route, int status, const std::string& body,
               const std::string& contentType = "application/json") {
        const Json call = {
            {"route", route}, {"status", status}, {"body", body}, {"content_type", contentType}};
        ASSERT_EQ(_sim.control("fault", call.dump()), 200);
    }

    // The simulated server that the client's calls reach; it supplies the access token and the
    // folder that mirrors the cloud app folder.
    DropboxSimFixture _sim;
    TempDir _files;
};

}  // namespace

// One file goes through the whole life cycle: absent, uploaded, present, deleted, absent again,
// and a second delete fails.
TEST_F(DropboxClientTest, UploadExistsDelete) {
    const std::string& token = _sim.token();
    EXPECT_FALSE(Dropbox::pathExists(token, "/Test_1/a.txt"));
    Dropbox::uploadFile(token, local("a.txt", "contents"), "/Test_1/a.txt");
    EXPECT_EQ(ReadAll(_sim.cloudAppFolder() + "/Test_1/a.txt"), "contents");
    EXPECT_TRUE(Dropbox::pathExists(token, "/Test_1/a.txt"));
    // The lower-case folder name still matches the uploaded "/Test_1", so the simulator looks
    // paths up without regard to letter case.
    EXPECT_TRUE(Dropbox::pathExists(token, "/test_1"));
    Dropbox::deletePath(token, "/Test_1/a.txt");
    EXPECT_FALSE(Dropbox::pathExists(token, "/Test_1/a.txt"));
    // A second delete has nothing to remove; the server's error summary comes back unchanged as
    // the message, with the fatal flag off and code 0.
    try {
        Dropbox::deletePath(token, "/Test_1/a.txt");
        FAIL() << "deleting a missing path succeeded";
    } catch (const Brisvane::Error& e) {
        EXPECT_EQ(e.message(), "path_lookup/not_found/..");
        EXPECT_FALSE(e.isFatal());
        EXPECT_EQ(e.code(), 0);
    }
}

// The path holds double quotes, a backslash and multi-byte UTF-8, which the header argument and
// the JSON body escape in different ways.
TEST_F(DropboxClientTest, PathsThatNeedEscapingArriveIntact) {
    const std::string path =
        "/Test \"q\" \\ back/Gr\xC3\xBC\xC3\x9F"
        "e \xF0\x9F\x98\x80.txt";
    Dropbox::uploadFile(_sim.token(), local("u.txt", "u"), path);
    EXPECT_EQ(ReadAll(_sim.cloudAppFolder() + path), "u");
    EXPECT_TRUE(Dropbox::pathExists(_sim.token(), path));
    const Json log = requestLog();
    const std::string header = log[0]["api_arg"];
    EXPECT_EQ(header, R"({"path":"/Test \"q\" \\ back/Gr\u00fc\u00dfe \ud83d\ude00.txt"})");
    // RPC bodies are UTF-8 JSON: only quotes and backslashes are escaped.
    EXPECT_EQ(log[1]["body"],
              "{\"path\":\"/Test \\\"q\\\" \\\\ back/Gr\xC3\xBC\xC3\x9F"
              "e \xF0\x9F\x98\x80.txt\"}");
}

// Five files go into three folders and the root; the log is then cleared, so the request count
// that follows covers only the listing.
TEST_F(DropboxClientTest, ListFolderFollowsEveryPage) {
    const std::string& token = _sim.token();
    for (const char* path : {"/Test_2/b.txt", "/c.txt", "/Test_1/a.txt", "/d.txt", "/Test_3/e"}) {
        Dropbox::uploadFile(token, local("x", "x"), path);
    }
    ASSERT_EQ(_sim.control("requests/clear"), 200);
    // Turns entries into bare names and appends "/" to folders, so one string comparison checks
    // both the name and the kind.
    auto described = [](const std::vector<Dropbox::FolderEntry>& entries) {
        std::vector<std::string> out;
        out.reserve(entries.size());
        for (const Dropbox::FolderEntry& entry : entries) {
            out.push_back(entry.name + (entry.isFolder ? "/" : ""));
        }
        return out;
    };
    // The expected order differs from the order of upload, so comparing against it also fixes the
    // order in which entries come back.
    const std::vector<std::string> all = {"Test_1/", "Test_2/", "Test_3/", "c.txt", "d.txt"};

    // Pages of two: one list_folder, then list_folder/continue until has_more is false.
    EXPECT_EQ(described(Dropbox::listFolder(token, "", nullptr, 2)), all);
    // Five entries with a limit of 2 come as pages of 2, 2 and 1, so one list_folder call and two
    // continue calls make three requests.
    const Json log = requestLog();
    ASSERT_EQ(log.size(), 3U);
    EXPECT_EQ(log[0]["path"], "/2/files/list_folder");
    EXPECT_EQ(log[0]["body"], R"({"path":"","limit":2})");
    EXPECT_EQ(log[1]["path"], "/2/files/list_folder/continue");
    EXPECT_EQ(log[2]["path"], "/2/files/list_folder/continue");

    // With no limit given, the same five entries must still come back, whatever page size the call
    // uses.
    EXPECT_EQ(described(Dropbox::listFolder(token, "")), all);
    EXPECT_EQ(described(Dropbox::listFolder(token, "/test_1")),
              (std::vector<std::string>{"a.txt"}));
    try {
        Dropbox::listFolder(token, "/none");
        FAIL() << "listing a missing folder succeeded";
    } catch (const Brisvane::Error& e) {
        EXPECT_EQ(e.message(), "path/not_found/..");
    }
    // A reply that promises more without saying where to find it.
    fault("/2/files/list_folder", 200, R"({"entries": [], "has_more": true})");
    // Here has_more is true but there is no cursor to continue from, so listFolder must throw
    // instead of returning the empty page as the full listing.
    try {
        Dropbox::listFolder(token, "");
        FAIL() << "a listing without a cursor was taken as complete";
    } catch (const Brisvane::Error& e) {
        EXPECT_EQ(e.message(), "The folder listing has more entries but no cursor");
    }
}

// The simulator marks the fixture's token as expired, and the server's error summary must come
// back to the caller unchanged.
TEST_F(DropboxClientTest, ExpiredTokenReachesTheCaller) {
    _sim.control("token/expire", "{\"token\": \"" + _sim.token() + "\"}");
    try {
        Dropbox::pathExists(_sim.token(), "/");
        FAIL() << "no error";
    } catch (const Brisvane::Error& e) {
        EXPECT_EQ(e.message(), "expired_access_token/.");
    }
}

// One canned reply for the delete route: its status, body and content type, whether deletePath
// should throw, and the message expected if it does.
struct ReplyCase {
    const char* name;
    int status;
    const char* body;
    const char* contentType;
    bool throws;
    const char* message;
};

class DropboxReplyTest : public DropboxClientTest, public testing::WithParamInterface<ReplyCase> {};

// A string error_summary in the body makes the call fail even under status 200; without one, a 302
// passes, a 503 with an empty body names its status, and any other body becomes the message. Every
// such error has code 0.
TEST_P(DropboxReplyTest, IsJudgedBySummaryThenStatus) {
    const ReplyCase& c = GetParam();
    fault("/2/files/delete_v2", c.status, c.body, c.contentType);
    if (!c.throws) {
        EXPECT_NO_THROW(Dropbox::deletePath(_sim.token(), "/anything"));
        return;
    }
    try {
        Dropbox::deletePath(_sim.token(), "/anything");
        FAIL() << "no error";
    } catch (const Brisvane::Error& e) {
        EXPECT_EQ(e.message(), c.message);
        EXPECT_EQ(e.code(), 0);
    }
}

// Each case is named after its name field. In EscapedQuoteKept the summary's escapes stay as
// written rather than being decoded, and in SummaryNotString the whole body becomes the message.
INSTANTIATE_TEST_SUITE_P(
    Replies, DropboxReplyTest,
    testing::Values(
        ReplyCase{"SummaryIn200", 200, R"({"error_summary": "too_many_write_operations/"})",
                  "application/json", true, "too_many_write_operations/"},
        ReplyCase{"PlainText401", 401, "Token is bad", "text/plain", true, "Token is bad"},
        ReplyCase{"Redirect302", 302, "", "text/plain", false, ""},
        ReplyCase{"ServerError503EmptyNamesTheStatus", 503, "", "text/plain", true,
                  "HTTP status 503"},
        ReplyCase{"EscapedQuoteKept", 409, R"({"error_summary": "path/\"odd\"/"})",
                  "application/json", true, R"(path/\"odd\"/)"},
        ReplyCase{"SummaryNotString", 409, R"({"error_summary": 5})", "application/json", true,
                  R"({"error_summary": 5})"}),
    [](const testing::TestParamInfo<ReplyCase>& info) { return std::string(info.param.name); });

// pathExists answers false only for a not-found summary, which is matched in either letter case;
// any other summary, such as malformed_path, is thrown.
TEST_F(DropboxClientTest, NotFoundSummaryIsFalseAnyOtherErrorIsThrown) {
    fault("/2/files/get_metadata", 409, R"({"error_summary": "PATH/NOT_FOUND/."})");
    EXPECT_FALSE(Dropbox::pathExists(_sim.token(), "/x"));
    fault("/2/files/get_metadata", 409, R"({"error_summary": "path/malformed_path/."})");
    EXPECT_THROW(Dropbox::pathExists(_sim.token(), "/x"), Brisvane::Error);
}

// Server text goes into transcripts, terminals and reports: one short, clean line of it.
TEST_F(DropboxClientTest, ServerTextBecomesOneShortCleanLine) {
    // Each case pairs a raw server reply with the single line it should become in the thrown
    // message.
    struct Case {
        const char* what;
        int status;
        std::string body;
        const char* contentType;
        std::string message;
    };
    // Worked lengths: the 22 characters of "path_lookup/not_found/" plus 278 s make 300, and so do
    // the 60 characters of cleaned HTML plus 240 x; longer text is cut at 300 and "..." is added.
    // Line breaks, carriage returns and tabs become single spaces. Escape sequences, including the
    // title sequence up to its bell, bell characters and DEL are removed.
    const Case cases[] = {
        {"long summary keeps its start", 409,
         "{\"error_summary\": \"path_lookup/not_found/" + std::string(70000, 's') + "\"}",
         "application/json", "path_lookup/not_found/" + std::string(278, 's') + "..."},
        {"multi-line error page", 500,
         "<html>\n<body>Internal\r\n\terror</body>\n</html>\n===== Done =====\n" +
             std::string(1 << 20, 'x'),
         "text/html",
         "<html> <body>Internal error</body> </html> ===== Done ===== " + std::string(240, 'x') +
             "..."},
        {"terminal escapes", 400,
         "\x1b[31mred\x1b[0m \x1b]0;title\x07"
         "bell\x07 and\x7f"
         " del",
         "text/plain", "red bell and del"},
    };
    // ADD_FAILURE, unlike FAIL, lets the loop go on, so one case that does not throw still leaves
    // the others checked.
    for (const Case& c : cases) {
        fault("/2/files/delete_v2", c.status, c.body, c.contentType);
        try {
            Dropbox::deletePath(_sim.token(), "/x");
            ADD_FAILURE() << c.what << ": no error";
        } catch (const Brisvane::Error& e) {
            EXPECT_EQ(e.message(), c.message) << c.what;
        }
    }
}

// A local file that cannot be read fails before any request is made, and the empty log proves it;
// an empty file still uploads, as a zero-byte file.
TEST_F(DropboxClientTest, MissingLocalFileSendsNothingEmptyFileUploadsEmpty) {
    _sim.control("requests/clear");
    try {
        Dropbox::uploadFile(_sim.token(), _files.file("absent.txt"), "/absent.txt");
        FAIL() << "no error";
    } catch (const Brisvane::Error& e) {
        EXPECT_EQ(e.message(), "Unable to read the file");
    }
    EXPECT_TRUE(requestLog().empty());

    Dropbox::uploadFile(_sim.token(), local("empty.txt", ""), "/empty.txt");
    EXPECT_TRUE(std::filesystem::exists(_sim.cloudAppFolder() + "/empty.txt"));
    EXPECT_EQ(std::filesystem::file_size(_sim.cloudAppFolder() + "/empty.txt"), 0U);
}

// The route stalls for 3000 ms while the call is given a time-out of 1, so the transport gives up
// first.
TEST_F(DropboxClientTest, StalledReplyTimesOutThroughTheHttpLayer) {
    ASSERT_EQ(_sim.control("fault", R"({"route": "/2/files/get_metadata", "stall_ms": 3000})"),
              200);
    // Collects the client's log output while in scope, so the failed POST can be checked below.
    LogCapture log;
    curl::HeaderMap headers;
    Dropbox::setHeaders(headers, _sim.token(), "application/json");
    try {
        Dropbox::callDropbox(Dropbox::ApiUrl() + "/2/files/get_metadata",
                             Dropbox::JsonArgument("/x", false), headers, 1);
        FAIL() << "no time-out";
    } catch (const Brisvane::Error& e) {
        EXPECT_EQ(e.message(), "Timeout");
        // A transport failure keeps the HTTP layer's own error code, while errors reported by the
        // server carry code 0.
        EXPECT_EQ(e.code(), 28);
    }
    EXPECT_NE(log.messages().find("Dropbox::callDropbox: POST failed [Timeout].\n"),
              std::string::npos);
}

// A raw TLS listener stands in for the content host, so the exact request bytes of an upload can
// be examined.
TEST(DropboxRequestBytes, UploadSendsTheArgumentAndHeadersInOrder) {
    const TestCertificates certificates;
    RawListener listener(certificates.certificateFile(), certificates.keyFile());
    TempDir dir;
    WriteAll(dir.file("a.txt"), "abc");
    const ScopedCaBundle trusted(certificates.caFile());
    {
        // The override lasts only for this block, so the content endpoint is put back before the
        // request is examined.
        const ScopedEndpoints endpoints({.content = listener.url("")});
        Dropbox::uploadFile("token-123", dir.file("a.txt"), "/Test_1/a.txt");
    }
    const std::string& request = listener.request();
    EXPECT_EQ(request.rfind("POST /2/files/upload HTTP/1.1\r\n", 0), 0U) << request;
    const auto authorization = request.find("\r\nAuthorization: Bearer token-123\r\n");
    const auto type = request.find("\r\nContent-Type: application/octet-stream\r\n");
    const auto argument = request.find("\r\nDropbox-API-Arg: {\"path\":\"/Test_1/a.txt\"}\r\n");
    ASSERT_NE(authorization, std::string::npos);
    ASSERT_NE(argument, std::string::npos) << request;
    // Authorization must come before Content-Type, and Content-Type before Dropbox-API-Arg.
    EXPECT_LT(authorization, type);
    EXPECT_LT(type, argument);
    // The file's three bytes follow the blank line that ends the headers directly, with no chunk
    // framing or trailing bytes.
    EXPECT_EQ(request.substr(request.size() - 7), "\r\n\r\nabc");
}

TEST(DropboxEndpoints, ClientUsesTheProcessEndpoints) {
    {
        // Default-built endpoints give the public hosts; an override's trailing slash is dropped
        // when ApiUrl reads it.
        const ScopedEndpoints defaults(Dropbox::Endpoints{});
        EXPECT_EQ(Dropbox::ApiUrl(), "https://api.dropboxapi.com");
        EXPECT_EQ(Dropbox::ContentUrl(), "https://content.dropboxapi.com");
    }
    const ScopedEndpoints local({.api = "https://localhost:1234/"});
    EXPECT_EQ(Dropbox::ApiUrl(), "https://localhost:1234");
}

TEST(DropboxArguments, PathIsJsonEscaped) {
    EXPECT_EQ(Dropbox::JsonArgument("/Test_1/a.txt", true), R"({"path":"/Test_1/a.txt"})");
    EXPECT_EQ(Dropbox::JsonArgument("/t\x01\x7F", true), R"({"path":"/t\u0001\u007f"})");
    EXPECT_EQ(Dropbox::JsonArgument("/bad\xFF", true), R"({"path":"/bad\ufffd"})");
}

// A listening socket that counts the connections made to it, without answering any.
class SilentListener {
  public:
    // The zeroed address gives port 0, so the kernel picks a free loopback port and getsockname
    // reads it back. The socket is non-blocking so that connections() can stop once the queue is
    // empty.
    SilentListener() : _socket(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Unbound, it would count nothing, and the test would pass for the wrong reason.
        EXPECT_EQ(::bind(_socket, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ::listen(_socket, 16);
        socklen_t length = sizeof address;
        ::getsockname(_socket, reinterpret_cast<sockaddr*>(&address), &length);
        _port = ntohs(address.sin_port);
    }
    // Copying is deleted so that only one object ever closes the descriptor.
    ~SilentListener() { ::close(_socket); }
    SilentListener(const SilentListener&) = delete;
    SilentListener& operator=(const SilentListener&) = delete;

    int port() const { return _port; }
    // Accepts and closes each queued connection until accept fails on the empty non-blocking
    // queue, counting the connections as they go.
    int connections() const {
        int count = 0;
        for (int client; (client = ::accept(_socket, nullptr, nullptr)) >= 0; ++count) {
            ::close(client);
        }
        return count;
    }

  private:
    int _socket;
    int _port = 0;
};

// Each operation is pointed at a listener that never answers, through plain http endpoints, one of
// them written with an upper-case scheme.
TEST(DropboxTransport, TokenNeverGoesOverPlainHttp) {
    const SilentListener listener;
    const std::string plain = "http://127.0.0.1:" + std::to_string(listener.port());
    TempDir dir;
    WriteAll(dir.file("a.txt"), "abc");
    const ScopedEndpoints endpoints(
        {.api = plain, .content = "HTTP://127.0.0.1:" + std::to_string(listener.port())});
    const std::vector<std::function<void()>> calls = {
        [] { Dropbox::pathExists("token-123", "/x"); },
        [] { Dropbox::deletePath("token-123", "/x"); },
        [&] { Dropbox::uploadFile("token-123", dir.file("a.txt"), "/x"); },
    };
    for (const auto& call : calls) {
        try {
            call();
            ADD_FAILURE() << "a request went out over plain HTTP";
        } catch (const Brisvane::Error& e) {
            EXPECT_NE(e.message().find("must start with https://"), std::string::npos)
                << e.message();
        }
    }
    // No connection reached the listener, so each call was refused before it connected, not after
    // a failed exchange.
    EXPECT_EQ(listener.connections(), 0);
    // The scheme check ignores letter case and needs both slashes after the colon.
    EXPECT_TRUE(Dropbox::IsHttpsUrl("HTTPS://api.dropboxapi.com"));
    EXPECT_FALSE(Dropbox::IsHttpsUrl("https:/x"));
    EXPECT_FALSE(Dropbox::IsHttpsUrl("ftp://x"));
}
