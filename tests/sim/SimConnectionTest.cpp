// How the simulator treats connections and request framing: keep-alive after an injected
// fault, POSTs that carry no body at all (curl -X POST URL) and pipelined requests.
#include <arpa/inet.h>
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "tests/sim/SimApi.h"

using namespace testing_support;
using Json = nlohmann::ordered_json;

namespace {

// This is the libcurl write callback. It appends each chunk to the std::string passed as `user`;
// returning the full byte count tells libcurl the chunk was taken, and any other count would abort
// the transfer.
std::size_t Collect(char* bytes, std::size_t size, std::size_t count, void* user) {
    static_cast<std::string*>(user)->append(bytes, size * count);
    return size * count;
}

// One libcurl handle reused for several requests, so they share one keep-alive connection.
class Connection {
  public:
    // The handle trusts only the simulator's CA file, avoids signals for its timeouts, limits each
    // transfer to 30 s, and gathers every answer into `_body`. Members are initialised in
    // declaration order, `_sim` before `_curl`.
    explicit Connection(const DropboxSimFixture& sim) : _sim(sim), _curl(curl_easy_init()) {
        curl_easy_setopt(_curl, CURLOPT_CAINFO, sim.caFile().c_str());
        curl_easy_setopt(_curl, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(_curl, CURLOPT_TIMEOUT, 30L);
        curl_easy_setopt(_curl, CURLOPT_WRITEFUNCTION, Collect);
        curl_easy_setopt(_curl, CURLOPT_WRITEDATA, &_body);
    }
    // The header list is freed before the handle that last pointed at it.
    ~Connection() {
        curl_slist_free_all(_headers);
        curl_easy_cleanup(_curl);
    }
    // Copying is deleted because two objects would free the same handle and header list.
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // POSTs `body`, or with no body and no Content-Length when `body` is null (curl -X POST).
    long post(const std::string& path, const std::vector<std::string>& headers,
              const std::string* body) {
        // The previous call's headers are freed and rebuilt. The handle is pointed at the new list
        // at 538, before any transfer.
        curl_slist_free_all(_headers);
        _headers = nullptr;
        for (const std::string& header : headers) {
            _headers = curl_slist_append(_headers, header.c_str());
        }
        // Clearing the body means body() returns only this call's answer.
        _body.clear();
        curl_easy_setopt(_curl, CURLOPT_URL, (_sim.baseUrl() + path).c_str());
        curl_easy_setopt(_curl, CURLOPT_HTTPHEADER, _headers);
        if (body != nullptr) {
            // This resets any "POST" override left by an earlier call without a body, so the
            // POSTFIELDS set below drive a normal POST.
            curl_easy_setopt(_curl, CURLOPT_CUSTOMREQUEST, nullptr);
            curl_easy_setopt(_curl, CURLOPT_POSTFIELDS, body->c_str());
            curl_easy_setopt(_curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body->size()));
        } else {
            // HTTPGET turns off any earlier post data, and CUSTOMREQUEST then renames the method.
            // The result is a POST with no body and no Content-Length, like curl -X POST URL.
            curl_easy_setopt(_curl, CURLOPT_HTTPGET, 1L);
            curl_easy_setopt(_curl, CURLOPT_CUSTOMREQUEST, "POST");
        }
        long status = 0;
        EXPECT_EQ(curl_easy_perform(_curl), CURLE_OK) << path;
        // If no answer arrived, `status` stays 0.
        curl_easy_getinfo(_curl, CURLINFO_RESPONSE_CODE, &status);
        return status;
    }
    // The returned reference changes at the next post().
    const std::string& body() const { return _body; }

  private:
    // The fixture is held by reference, so it must outlive the Connection.
    const DropboxSimFixture& _sim;
    CURL* _curl;
    curl_slist* _headers = nullptr;
    std::string _body;
};

}  // namespace

// The fault answers the first get_metadata with 500. The next two calls on the same handle get the
// normal 409 for a missing path, which shows the keep-alive connection still serves.
TEST(SimConnection, FaultLeavesTheKeepAliveConnectionUsable) {
    DropboxSimFixture sim;
    ASSERT_EQ(sim.control("fault", R"({"route": "/2/files/get_metadata", "status": 500})"), 200);
    // The request log is emptied first, so exactly the three calls below are counted.
    sim.control("requests/clear");
    Connection connection(sim);
    const std::vector<std::string> headers = {"Authorization: Bearer " + sim.token(),
                                              "Content-Type: application/json"};
    const std::string body = R"({"path": "/missing"})";
    EXPECT_EQ(connection.post("/2/files/get_metadata", headers, &body), 500);
    EXPECT_EQ(connection.post("/2/files/get_metadata", headers, &body), 409);
    EXPECT_EQ(connection.post("/2/files/get_metadata", headers, &body), 409);
    // The simulator logs a request after its answer has gone out, so the last entry can
    // come a moment after the client has read the answer.
    std::string log;
    Json entries;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The log is polled every 20 ms for up to 10 s, until all three requests appear.
    for (;;) {
        ASSERT_EQ(sim.control("requests", "{}", &log), 200);
        entries = Json::parse(log);
        if (entries.size() >= 3 || std::chrono::steady_clock::now() >= deadline) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_EQ(entries.size(), 3U) << log;
    for (const Json& entry : entries) {
        EXPECT_EQ(entry["path"], "/2/files/get_metadata");
        // The body is logged as sent, including for the call the fault answered.
        EXPECT_EQ(entry["body"], body);
    }
}

TEST(SimConnection, PostWithoutABody) {
    DropboxSimFixture sim({true, 60000, {}});
    Connection connection(sim);
    // Control calls take the empty body as {}.
    EXPECT_EQ(connection.post("/control/client/pause", {}, nullptr), 200);
    EXPECT_EQ(connection.body(), R"({"ok": true})");
    // API calls answer as Dropbox does: an RPC needs its JSON, an upload may be empty.
    const std::string token = "Authorization: Bearer " + sim.token();
    // An RPC without a body gets 400 and the plain-text JSON decode error at 605.
    EXPECT_EQ(connection.post("/2/files/get_metadata", {token, "Content-Type: application/json"},
                              nullptr),
              400);
    EXPECT_EQ(connection.body(),
              "Error in call to API function \"files/get_metadata\": request body: could not "
              "decode input as JSON");
    // An upload without a body succeeds and creates an empty file, which the size 0 at 613 and the
    // file check at 614 confirm.
    EXPECT_EQ(connection.post("/2/files/upload",
                              {token, "Content-Type: application/octet-stream",
                               R"(Dropbox-API-Arg: {"path": "/empty.txt"})"},
                              nullptr),
              200);
    EXPECT_EQ(Json::parse(connection.body())["size"], 0);
    EXPECT_TRUE(std::filesystem::exists(sim.cloudAppFolder() + "/empty.txt"));
}

TEST(SimConnection, IdleConnectionsDoNotStarveRealClients) {
    // 16 and 50 silent connections delayed a real request by 8.5 s and 16.5 s when each one
    // held one of a few workers until its time-out.
    for (const int count : {16, 50}) {
        SCOPED_TRACE(count);
        DropboxSimFixture sim;
        const int port = std::stoi(sim.baseUrl().substr(sim.baseUrl().rfind(':') + 1));
        std::vector<int> idle;
        for (int i = 0; i < count; ++i) {
            const int socket = ::socket(AF_INET, SOCK_STREAM, 0);
            ASSERT_GE(socket, 0);
            idle.push_back(socket);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_port = htons(static_cast<std::uint16_t>(port));
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            ASSERT_EQ(::connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        }
        const auto start = std::chrono::steady_clock::now();
        // /x does not exist, so 409 is the normal answer; the check that matters is the elapsed
        // time.
        EXPECT_EQ(Rpc(sim, "files/get_metadata", R"({"path": "/x"})").status, 409);
        // Served at once by a free worker; starved, it waited for an idle connection's
        // time-out (5 s).
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
        // The idle sockets are closed before the next round's simulator is built.
        for (const int socket : idle) {
            ::close(socket);
        }
    }
}

TEST(SimConnection, FaultForAnUnknownRouteIsRefused) {
    DropboxSimFixture sim;
    std::string reply;
    // The misspelled route is refused with 400, and the reply text names it.
    EXPECT_EQ(sim.control("fault", R"({"route": "/2/files/uplaod", "status": 500})", &reply), 400);
    EXPECT_NE(reply.find("unknown route '/2/files/uplaod'"), std::string::npos) << reply;
    // /oauth2/token is a known route, so a fault for it is accepted.
    EXPECT_EQ(sim.control("fault", R"({"route": "/oauth2/token", "status": 500})"), 200);
}

TEST(SimConnection, OnlyLoopbackAddressesAreServed) {
    // Each of these hosts makes the fixture throw: the IPv4 and IPv6 wildcards, a non-loopback
    // address, and a name that only begins with 127.
    for (const char* host : {"0.0.0.0", "::", "192.0.2.1", "127.evil.example"}) {
        EXPECT_THROW(DropboxSimFixture({false, 200, {"--host", host}}), std::runtime_error) << host;
    }
}

TEST(SimConnection, Ipv6AddressIsBracketedInTheUrls) {
    DropboxSimFixture sim({false, 200, {"--host", "::1"}});
    // rfind with position 0 acts as a starts-with check: the IPv6 literal must appear in brackets
    // before the port.
    EXPECT_EQ(sim.baseUrl().rfind("https://[::1]:", 0), 0U) << sim.baseUrl();
}

namespace {

// A TLS connection made by hand, for what libcurl never sends: several requests in one write.
class RawTlsConnection {
  public:
    // Connects to the loopback port taken from the base URL and verifies the peer against the
    // simulator's CA for the name "localhost". If connect fails, `_ssl` stays null, so send()
    // returns false and readAll() returns nothing.
    RawTlsConnection(const DropboxSimFixture& sim) : _context(SSL_CTX_new(TLS_client_method())) {
        const std::string& url = sim.baseUrl();
        const int port = std::stoi(url.substr(url.rfind(':') + 1));
        SSL_CTX_load_verify_locations(_context, sim.caFile().c_str(), nullptr);
        SSL_CTX_set_verify(_context, SSL_VERIFY_PEER, nullptr);
        _socket = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // 15 s: generous for a loaded machine, far below a hang.
        const timeval timeout{15, 0};
        ::setsockopt(_socket, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        if (::connect(_socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ADD_FAILURE() << "cannot connect to " << url;
            return;
        }
        _ssl = SSL_new(_context);
        SSL_set_fd(_ssl, _socket);
        SSL_set_tlsext_host_name(_ssl, "localhost");
        SSL_set1_host(_ssl, "localhost");
        if (SSL_connect(_ssl) != 1) {
            ADD_FAILURE() << "TLS handshake failed";
        }
    }
    // The SSL object is freed before the socket it uses is closed, and the context is freed last.
    ~RawTlsConnection() {
        if (_ssl != nullptr) {
            SSL_free(_ssl);
        }
        if (_socket >= 0) {
            ::close(_socket);
        }
        SSL_CTX_free(_context);
    }
    RawTlsConnection(const RawTlsConnection&) = delete;
    RawTlsConnection& operator=(const RawTlsConnection&) = delete;

    // Returns true only if one SSL_write took every byte.
    bool send(const std::string& bytes) {
        return _ssl != nullptr && SSL_write(_ssl, bytes.data(), static_cast<int>(bytes.size())) ==
                                      static_cast<int>(bytes.size());
    }
    // Everything until the server closes the connection or stays silent for 15 s.
    std::string readAll() {
        std::string received;
        char buffer[4096];
        int n = 0;
        // SSL_read returns 0 or less when the peer closes or the receive time-out expires, and
        // either ends the loop.
        while (_ssl != nullptr && (n = SSL_read(_ssl, buffer, sizeof buffer)) > 0) {
            received.append(buffer, static_cast<std::size_t>(n));
        }
        return received;
    }

  private:
    SSL_CTX* _context;
    int _socket = -1;
    SSL* _ssl = nullptr;
};

// Collects each "HTTP/1.1 " line up to its CRLF in arrival order, e.g. "HTTP/1.1 200 OK".
std::vector<std::string> StatusLines(const std::string& received) {
    std::vector<std::string> lines;
    for (std::size_t at = received.find("HTTP/1.1 "); at != std::string::npos;
         at = received.find("HTTP/1.1 ", at + 1)) {
        lines.push_back(received.substr(at, received.find("\r\n", at) - at));
    }
    return lines;
}

}  // namespace

TEST(SimConnection, PipelinedRequestsAreAllAnswered) {
    DropboxSimFixture sim;
    const std::string metadata = R"({"path": "/missing"})";
    const std::string upload = "piped";
    auto request = [&sim](const std::string& path, const std::string& extraHeaders,
                          const std::string& body, bool close) {
        // Content-Length is computed from `body`, so the server can split the four requests inside
        // one write.
        return "POST " + path + " HTTP/1.1\r\nHost: localhost\r\nAuthorization: Bearer " +
               sim.token() + "\r\n" + extraHeaders +
               "Content-Length: " + std::to_string(body.size()) + "\r\n" +
               (close ? "Connection: close\r\n" : "") + "\r\n" + body;
    };
    const std::string json = "Content-Type: application/json\r\n";
    // Only the last request sets Connection: close, so the server closes after the fourth answer
    // and readAll() ends without waiting for its time-out.
    const std::string all =
        request("/2/files/get_metadata", json, metadata, false) +
        request(
            "/2/files/upload",
            "Content-Type: application/octet-stream\r\nDropbox-API-Arg: {\"path\": \"/p.txt\"}\r\n",
            upload, false) +
        request("/2/files/get_metadata", json, R"({"path": "/p.txt"})", false) +
        request("/2/files/get_metadata", json, metadata, true);
    RawTlsConnection connection(sim);
    ASSERT_TRUE(connection.send(all));
    const std::string received = connection.readAll();
    // Answers arrive in request order. The 200 for /p.txt's metadata also shows the upload before
    // it was handled first.
    EXPECT_EQ(StatusLines(received),
              (std::vector<std::string>{"HTTP/1.1 409 Conflict", "HTTP/1.1 200 OK",
                                        "HTTP/1.1 200 OK", "HTTP/1.1 409 Conflict"}))
        << received;
    EXPECT_EQ(ReadAll(sim.cloudAppFolder() + "/p.txt"), "piped");
}
