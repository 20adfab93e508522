// How the simulator treats connections and request framing: keep-alive after an injected
// fault, and POSTs that carry no body at all (curl -X POST URL).
#include <arpa/inet.h>
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "tests/sim/SimApi.h"

using namespace testing_support;
using Json = nlohmann::ordered_json;

namespace {

std::size_t Collect(char* bytes, std::size_t size, std::size_t count, void* user) {
    static_cast<std::string*>(user)->append(bytes, size * count);
    return size * count;
}

// One libcurl handle reused for several requests, so they share one keep-alive connection.
class Connection {
  public:
    explicit Connection(const DropboxSimFixture& sim) : _sim(sim), _curl(curl_easy_init()) {
        curl_easy_setopt(_curl, CURLOPT_CAINFO, sim.caFile().c_str());
        curl_easy_setopt(_curl, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(_curl, CURLOPT_TIMEOUT, 30L);
        curl_easy_setopt(_curl, CURLOPT_WRITEFUNCTION, Collect);
        curl_easy_setopt(_curl, CURLOPT_WRITEDATA, &_body);
    }
    ~Connection() {
        curl_slist_free_all(_headers);
        curl_easy_cleanup(_curl);
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // POSTs `body`, or with no body and no Content-Length when `body` is null (curl -X POST).
    long post(const std::string& path, const std::vector<std::string>& headers,
              const std::string* body) {
        curl_slist_free_all(_headers);
        _headers = nullptr;
        for (const std::string& header : headers) {
            _headers = curl_slist_append(_headers, header.c_str());
        }
        _body.clear();
        curl_easy_setopt(_curl, CURLOPT_URL, (_sim.baseUrl() + path).c_str());
        curl_easy_setopt(_curl, CURLOPT_HTTPHEADER, _headers);
        if (body != nullptr) {
            curl_easy_setopt(_curl, CURLOPT_CUSTOMREQUEST, nullptr);
            curl_easy_setopt(_curl, CURLOPT_POSTFIELDS, body->c_str());
            curl_easy_setopt(_curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body->size()));
        } else {
            curl_easy_setopt(_curl, CURLOPT_HTTPGET, 1L);
            curl_easy_setopt(_curl, CURLOPT_CUSTOMREQUEST, "POST");
        }
        long status = 0;
        EXPECT_EQ(curl_easy_perform(_curl), CURLE_OK) << path;
        curl_easy_getinfo(_curl, CURLINFO_RESPONSE_CODE, &status);
        return status;
    }
    const std::string& body() const { return _body; }

  private:
    const DropboxSimFixture& _sim;
    CURL* _curl;
    curl_slist* _headers = nullptr;
    std::string _body;
};

}  // namespace

TEST(SimConnection, FaultLeavesTheKeepAliveConnectionUsable) {
    DropboxSimFixture sim;
    ASSERT_EQ(sim.control("fault", R"({"route": "/2/files/get_metadata", "status": 500})"), 200);
    sim.control("requests/clear");
    Connection connection(sim);
    const std::vector<std::string> headers = {"Authorization: Bearer " + sim.token(),
                                              "Content-Type: application/json"};
    const std::string body = R"({"path": "/missing"})";
    EXPECT_EQ(connection.post("/2/files/get_metadata", headers, &body), 500);
    EXPECT_EQ(connection.post("/2/files/get_metadata", headers, &body), 409);
    EXPECT_EQ(connection.post("/2/files/get_metadata", headers, &body), 409);
    std::string log;
    ASSERT_EQ(sim.control("requests", "{}", &log), 200);
    const Json entries = Json::parse(log);
    ASSERT_EQ(entries.size(), 3U) << log;
    for (const Json& entry : entries) {
        EXPECT_EQ(entry["path"], "/2/files/get_metadata");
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
    EXPECT_EQ(connection.post("/2/files/get_metadata", {token, "Content-Type: application/json"},
                              nullptr),
              400);
    EXPECT_EQ(connection.body(),
              "Error in call to API function \"files/get_metadata\": request body: could not "
              "decode input as JSON");
    EXPECT_EQ(connection.post("/2/files/upload",
                              {token, "Content-Type: application/octet-stream",
                               R"(Dropbox-API-Arg: {"path": "/empty.txt"})"},
                              nullptr),
              200);
    EXPECT_EQ(Json::parse(connection.body())["size"], 0);
    EXPECT_TRUE(std::filesystem::exists(sim.cloudAppFolder() + "/empty.txt"));
}

TEST(SimConnection, IdleConnectionsDoNotStarveRealClients) {
    DropboxSimFixture sim;
    const int port = std::stoi(sim.baseUrl().substr(sim.baseUrl().rfind(':') + 1));
    std::vector<int> idle;
    for (int i = 0; i < 16; ++i) {
        const int socket = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        idle.push_back(socket);
    }
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Rpc(sim, "files/get_metadata", R"({"path": "/x"})").status, 409);
    // Served at once by a free worker; starved, it waited for an idle connection's time-out.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
    for (const int socket : idle) {
        ::close(socket);
    }
}

TEST(SimConnection, FaultForAnUnknownRouteIsRefused) {
    DropboxSimFixture sim;
    std::string reply;
    EXPECT_EQ(sim.control("fault", R"({"route": "/2/files/uplaod", "status": 500})", &reply), 400);
    EXPECT_NE(reply.find("unknown route '/2/files/uplaod'"), std::string::npos) << reply;
    EXPECT_EQ(sim.control("fault", R"({"route": "/oauth2/token", "status": 500})"), 200);
}

TEST(SimConnection, Ipv6AddressIsBracketedInTheUrls) {
    DropboxSimFixture sim({false, 200, {"--host", "::1"}});
    EXPECT_EQ(sim.baseUrl().rfind("https://[::1]:", 0), 0U) << sim.baseUrl();
}
