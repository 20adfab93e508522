// The relay's service tests' shared set-up: velmora-relay as a process, with dropbox-sim as
// Dropbox and libcurl as the browser and the program, on each store.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "curl/Curl.h"
#include "curl/GlobalScope.h"
#include "curl/Response.h"
#include "tests/support/DropboxSimFixture.h"
#include "tests/support/RedisServerFixture.h"
#include "tests/support/RelayFixture.h"
#include "tests/support/ReservedPort.h"

namespace relay_tests {

using namespace testing_support;

// What a request returned: the HTTP status, the body and the raw header text.
struct Reply {
    int status = 0;
    std::string body;
    std::string headers;
};

// The status that curl::Get returns becomes the reply's status; body and headers are copied out of
// the response.
inline Reply Get(const std::string& url, const curl::HeaderMap& headers = {}) {
    curl::DataResponse response;
    Reply reply;
    reply.status =
        curl::Get(url, &response, &headers, true, 30, false, false, "", curl::DefaultIPResolution);
    reply.body = response.data();
    reply.headers = response.headers();
    return reply;
}

// The value of the first "Location:" header, up to the end of its line, or empty when there is
// none; the header name is matched case-sensitively.
inline std::string Location(const Reply& reply) {
    std::smatch match;
    return std::regex_search(reply.headers, match, std::regex("Location: ([^\r\n]*)"))
               ? match[1].str()
               : std::string();
}

// /proc's cmdline and environ separate their entries with NUL bytes; turning them into newlines
// makes the text readable in a failure message.
inline std::string ReadFileText(const std::string& path) {
    std::string text = ReadAll(path);
    std::replace(text.begin(), text.end(), '\0', '\n');
    return text;
}

// counter is atomic and shared by every call in the process, so ids stay distinct across tests and
// threads: with counter at 0 and tag "once", the id holds "-once-0-".
inline std::string NewId(const std::string& tag) {
    static std::atomic<int> counter{0};
    return "TESTHOST-2026-12-13-01-30-00-" + tag + "-" + std::to_string(counter++) +
           "-5f0c2a9e7d1b4c3a8e6f";
}

// name labels the test; store is the value given to the relay's store setting.
struct StoreParam {
    const char* name;
    const char* store;
};

class RelayServiceTest : public testing::TestWithParam<StoreParam> {
  protected:
    // The static local sets up libcurl's global state on the first suite's set-up and keeps it
    // until the process ends, however many suites run.
    static void SetUpTestSuite() { static const curl::GlobalScope curlGlobal; }

    // The port is reserved first because the simulator starts with arguments built from it; a
    // Redis server starts only for the Redis store, and _redis stays empty otherwise.
    void SetUp() override {
        _port = std::make_unique<ReservedPort>();
        _sim = std::make_unique<DropboxSimFixture>(
            DropboxSimConfig{.extraArguments = RelayConfig::SimArguments(_port->port())});
        if (std::string(GetParam().store) == "redis") {
            _redis = std::make_unique<RedisServerFixture>();
        }
    }

    // A relay configuration for the simulator and the reserved port on this test's store; the
    // Redis address is empty when no Redis server runs.
    RelayConfig config(const std::vector<std::string>& extra = {}) const {
        RelayConfig config = RelayConfig::ForSim(*_sim, _port->port());
        config.store = GetParam().store;
        config.redis = _redis ? _redis->address() : std::string();
        config.extraArguments = extra;
        return config;
    }

    // Any relay from an earlier start is replaced; the returned reference stays valid until the
    // next start or the test's end.
    RelayFixture& start(const std::vector<std::string>& extra = {}) {
        _relay = std::make_unique<RelayFixture>(config(extra));
        return *_relay;
    }

    // Where Dropbox sends the browser once the person has allowed the app.
    std::string approvedRedirect(const std::string& id) const {
        // The simulator's approval is a 302 whose Location is the relay's redirect; it is returned
        // without being followed, so the caller decides when the relay sees it.
        const Reply page = Get(_sim->webUrl() + "/oauth2/authorize?client_id=x7m2kd93hzq5tpe" +
                               "&redirect_uri=" + RelayConfig::RedirectUri(_port->port()) +
                               "&response_type=code&state=" + id);
        EXPECT_EQ(page.status, 302) << page.body;
        return Location(page);
    }

    // The browser's trip: the authorisation page, then the relay's page.
    Reply authorize(const std::string& id) const { return Get(approvedRedirect(id)); }

    Reply decline(const std::string& id) const {
        // The deny form is posted as a browser posts a form; the simulator's 302 is then followed
        // by hand to reach the relay's page.
        const std::string form = "client_id=x7m2kd93hzq5tpe&response_type=code&redirect_uri=" +
                                 curl::URLEncode(RelayConfig::RedirectUri(_port->port()).c_str()) +
                                 "&state=" + id + "&decision=deny";
        curl::DataResponse response;
        const curl::HeaderMap headers{{"Content-Type", "application/x-www-form-urlencoded"}};
        const int status = curl::Post(_sim->webUrl() + "/oauth2/authorize", form.data(),
                                      static_cast<int>(form.size()), &response, &headers, true, 30,
                                      false, false, "", curl::DefaultIPResolution);
        EXPECT_EQ(status, 302);
        // A Reply is built from the post's answer so that Location can read its headers.
        return Get(Location({status, response.data(), response.headers()}));
    }

    // What the program does: one GET of the lookup address.
    Reply lookup(const std::string& id) const { return Get(_relay->lookupUrl(id)); }

    // The token's worth, asked of the simulator: a missing path (409), not a refusal (401).
    int useToken(const std::string& token) const {
        const std::string body = R"({"path": "/not-there"})";
        const curl::HeaderMap headers{{"Authorization", "Bearer " + token},
                                      {"Content-Type", "application/json"}};
        curl::DataResponse response;
        return curl::Post(_sim->apiUrl() + "/2/files/get_metadata", body.data(),
                          static_cast<int>(body.size()), &response, &headers, true, 30, false,
                          false, "", curl::DefaultIPResolution);
    }

    // Members are destroyed in reverse order: the relay first, then Redis, then the simulator, and
    // the reserved port last.
    std::unique_ptr<ReservedPort> _port;
    std::unique_ptr<DropboxSimFixture> _sim;
    std::unique_ptr<RedisServerFixture> _redis;
    std::unique_ptr<RelayFixture> _relay;
};

inline std::string StoreName(const testing::TestParamInfo<StoreParam>& info) {
    return info.param.name;
}

}  // namespace relay_tests
