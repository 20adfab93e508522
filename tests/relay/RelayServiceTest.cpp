// velmora-relay as a process (and its server in this process where a test moves the clock),
// with dropbox-sim as Dropbox and libcurl as the browser and the program, on each store.
#include <gtest/gtest.h>

#include <curl/curl.h>

#include <atomic>
#include <mutex>
#include <regex>
#include <set>
#include <thread>

#include "tests/relay/RelayServiceFixture.h"
#include "tests/support/InProcessRelay.h"

namespace {

using namespace relay_tests;
using namespace std::chrono_literals;

// The token is handed out once: the first lookup gives it with no-store caching and the simulator
// accepts it, and the second finds nothing. After the relay exits with 0, its log holds the
// request line but not the token, the id or the simulator's app secret.
TEST_P(RelayServiceTest, AnAuthorizedTokenIsHandedOutOnceAndWorks) {
    RelayFixture& relay = start();
    const std::string id = NewId("once");
    const Reply page = authorize(id);
    EXPECT_EQ(page.status, 200);
    EXPECT_NE(page.body.find("Velmora is authorized"), std::string::npos) << page.body;

    const Reply first = lookup(id);
    ASSERT_EQ(first.status, 200) << first.body;
    // Tokens begin with "sl."; rfind from position 0 tests the start only.
    EXPECT_EQ(first.body.rfind("sl.", 0), 0u) << first.body;
    EXPECT_NE(first.headers.find("Cache-Control: no-store"), std::string::npos);
    EXPECT_EQ(useToken(first.body), 409);

    const Reply second = lookup(id);
    EXPECT_EQ(second.status, 404);
    EXPECT_EQ(second.body, "No access token is waiting for this authorization");

    EXPECT_EQ(relay.stop(), 0);
    const std::string log = relay.log();
    EXPECT_NE(log.find("GET /api/velmora/lookup-access-token 200"), std::string::npos) << log;
    for (const std::string& secret : {first.body, id, std::string("velmora-sim-secret")}) {
        EXPECT_EQ(log.find(secret), std::string::npos) << secret << " in\n" << log;
    }
}

// The declined page explains the refusal; the first lookup reports it with 403, after which the
// entry is gone and a lookup gives 404.
TEST_P(RelayServiceTest, ADeclinedAuthorizationIsReportedOnce) {
    start();
    const std::string id = NewId("declined");
    const Reply page = decline(id);
    EXPECT_EQ(page.status, 200);
    EXPECT_NE(page.body.find("Authorization declined"), std::string::npos) << page.body;
    EXPECT_NE(page.body.find("The user chose not to give your app access"), std::string::npos);

    const Reply first = lookup(id);
    EXPECT_EQ(first.status, 403);
    EXPECT_EQ(first.body, "The authorization was declined");
    EXPECT_EQ(lookup(id).status, 404);
}

// The relay holds a secret the simulator does not expect, so each code exchange fails with
// invalid_client. The secret must appear nowhere: not in the log, the page, the lookup's answer,
// or the process's command line and environment.
TEST_P(RelayServiceTest, TheAppSecretAppearsNowhereOutsideTheRelay) {
    const std::string secret = "relay-only-secret-3f9a1c7e52b8";
    RelayConfig settings = config();
    settings.appSecret = secret;  // not what the simulator expects: every exchange fails
    _relay = std::make_unique<RelayFixture>(settings);
    const std::string id = NewId("secret");
    const Reply page = authorize(id);
    EXPECT_EQ(page.status, 502);
    const Reply answer = lookup(id);
    EXPECT_EQ(answer.status, 502);
    EXPECT_NE(answer.body.find("invalid_client"), std::string::npos) << answer.body;
    // The answer passes on the error but stays within 256 bytes.
    EXPECT_LE(answer.body.size(), 256u);

    // /proc is read while the relay still runs, since its entries go when the process ends.
    const std::string proc = "/proc/" + std::to_string(_relay->pid());
    const std::string commandLine = ReadFileText(proc + "/cmdline");
    const std::string environment = ReadFileText(proc + "/environ");
    // An empty read would let the search below pass with nothing checked.
    ASSERT_FALSE(commandLine.empty());
    EXPECT_EQ(_relay->stop(), 0);
    const std::string log = _relay->log();
    EXPECT_NE(log.find("token exchange failed"), std::string::npos) << log;
    for (const std::string* text : {&log, &page.body, &answer.body, &commandLine, &environment}) {
        EXPECT_EQ(text->find(secret), std::string::npos) << *text;
    }
}

// Tokens live a minute, then say "expired" for half a minute more; notes only live.
constexpr auto kLifetime = 60s;
constexpr auto kGrace = 30s;

enum class Visit { Approve, Decline };

// One lookup at a set time after the relay's page, and the answer it must get.
struct ExpiryCase {
    const char* name;
    Visit visit;
    std::chrono::milliseconds after;  // from the relay's page to the lookup
    int status;
    const char* body;  // nullptr: the token itself
};

// The cases sit on the edges of each span: a token is handed out up to exactly its lifetime,
// answers 410 from 1 ms later until the end of its grace, then 404. A decline has no grace: 403 up
// to its lifetime, 404 from 1 ms later.
const ExpiryCase kExpiryCases[] = {
    {"token at once", Visit::Approve, 0ms, 200, nullptr},
    {"token at the end of its life", Visit::Approve, kLifetime, 200, nullptr},
    {"token just after its life", Visit::Approve, kLifetime + 1ms, 410,
     "The authorization has expired; please authorize again"},
    {"token at the end of its grace", Visit::Approve, kLifetime + kGrace, 410,
     "The authorization has expired; please authorize again"},
    {"token after its grace", Visit::Approve, kLifetime + kGrace + 1ms, 404,
     "No access token is waiting for this authorization"},
    {"decline at the end of its life", Visit::Decline, kLifetime, 403,
     "The authorization was declined"},
    {"decline just after its life", Visit::Decline, kLifetime + 1ms, 404,
     "No access token is waiting for this authorization"},
};

// The relay's server in this process on a hand-moved clock: each lookup comes at an exact
// time after the browser's visit, without waiting for it.
TEST_P(RelayServiceTest, ALookupAnswersByTheTimeSinceTheVisit) {
    InProcessRelay relay(
        config({"--token-lifetime", std::to_string(kLifetime.count()), "--expired-grace",
                std::to_string(kGrace.count()), "--lookup-rate", "0"}));
    for (const ExpiryCase& expiry : kExpiryCases) {
        SCOPED_TRACE(expiry.name);
        const std::string id = NewId("expiry");
        const Reply page = expiry.visit == Visit::Approve ? authorize(id) : decline(id);
        ASSERT_EQ(page.status, 200) << page.body;

        // The clock's advances add up over the loop, but each case's entry is made after the
        // earlier advances, so only this case's after lies between its visit and its lookup.
        relay.clock().advance(expiry.after);
        const Reply answer = Get(relay.lookupUrl(id));
        EXPECT_EQ(answer.status, expiry.status) << answer.body;
        if (expiry.body != nullptr) {
            EXPECT_EQ(answer.body, expiry.body);
        } else {
            EXPECT_EQ(answer.body.rfind("sl.", 0), 0u) << answer.body;
        }
        // Whatever the answer, the entry is gone after it.
        EXPECT_EQ(Get(relay.lookupUrl(id)).status, 404);
    }
}

// With a lifetime of 1 s, no grace and a sweep each second, the log is polled every 50 ms for up
// to 30 s until the sweep reports the entry; a lookup then finds nothing.
TEST_P(RelayServiceTest, ExpiredEntriesAreSwept) {
    RelayFixture& relay =
        start({"--token-lifetime", "1", "--expired-grace", "0", "--sweep-interval", "1"});
    const std::string id = NewId("swept");
    ASSERT_EQ(authorize(id).status, 200);
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (relay.log().find("swept 1 expired entries") == std::string::npos &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_NE(relay.log().find("swept 1 expired entries"), std::string::npos) << relay.log();
    EXPECT_EQ(lookup(id).status, 404);
}

// A request beyond one of the relay's size limits, and the status it must get.
struct Oversize {
    const char* name;
    std::string path;
    curl::HeaderMap headers;
    int status;
};

// The relay refuses each oversize request with the status for the limit it breaks, then still
// answers a normal lookup.
TEST_P(RelayServiceTest, OversizeRequestsAreRefusedAndTheRelayCarriesOn) {
    RelayFixture& relay = start({"--lookup-rate", "0"});
    curl::HeaderMap manyHeaders;
    curl::HeaderMap bigHeaders;
    // 70 headers, over the limit of 64.
    for (int i = 0; i < 70; ++i) {
        manyHeaders["X-Many-" + std::to_string(i)] = "v";
    }
    for (int i = 0; i < 5; ++i) {
        // 5 headers of 4000 bytes make 20000 bytes, over 16 KB, while each line stays under 8 KB.
        bigHeaders["X-Big-" + std::to_string(i)] = std::string(4000, 'v');
    }
    const std::vector<Oversize> cases = {
        {"id over 512 characters",
         "/api/velmora/lookup-access-token?id=" + std::string(600, 'i'),
         {},
         400},
        {"state over 512 characters",
         "/api/velmora/authorization-redirect?code=abc&state=" + std::string(600, 's'),
         {},
         400},
        {"request line over 8 KB",
         "/api/velmora/lookup-access-token?id=" + std::string(9000, 'i'),
         {},
         414},
        {"header line over 8 KB",
         "/api/velmora/lookup-access-token?id=x",
         {{"X-Padding", std::string(9000, 'h')}},
         400},
        {"more than 64 headers", "/api/velmora/lookup-access-token?id=x", manyHeaders, 431},
        {"headers over 16 KB", "/api/velmora/lookup-access-token?id=x", bigHeaders, 431},
    };
    for (const Oversize& c : cases) {
        EXPECT_EQ(Get(relay.baseUrl() + c.path, c.headers).status, c.status) << c.name;
    }
    // A body, which no route takes, beyond the 1 KB limit.
    const std::string body(4096, 'b');
    curl::DataResponse posted;
    EXPECT_EQ(curl::Post(relay.lookupUrl("x"), body.data(), static_cast<int>(body.size()), &posted,
                         nullptr, true, 30, false, false, "", curl::DefaultIPResolution),
              413);
    // A fresh id after all the refusals still gets a normal 404, so the relay kept running.
    EXPECT_EQ(lookup(NewId("after")).status, 404);
}

// With a burst of 5 and 1 lookup a second, 40 lookups in a row from one client are each answered
// 404 or 429, and the first is never held back.
TEST_P(RelayServiceTest, AFloodOfLookupsFromOneClientIsHeldBack) {
    RelayFixture& relay =
        start({"--lookup-rate", "1", "--lookup-burst", "5", "--trust-forwarded-for"});
    int limited = 0;
    Reply last;
    for (int i = 0; i < 40; ++i) {
        const Reply reply = lookup(NewId("flood"));
        EXPECT_TRUE(reply.status == 404 || reply.status == 429) << reply.status;
        if (reply.status == 429) {
            ++limited;
            // The last 429 is kept so that its Retry-After header and body can be checked.
            last = reply;
        }
        EXPECT_TRUE(i > 0 || reply.status == 404);
    }
    // 5 at once plus 1 a second for however long the 40 took: at least 10 are held back
    // unless the 40 lookups took over 25 seconds.
    EXPECT_GE(limited, 10);
    EXPECT_NE(last.headers.find("Retry-After: 1"), std::string::npos);
    EXPECT_NE(last.body.find("Too many lookups"), std::string::npos);
    // Another client behind the same local proxy is not held back.
    EXPECT_EQ(Get(relay.lookupUrl("x"), {{"X-Forwarded-For", "203.0.113.7"}}).status, 404);
}

// A request made on a thread of its own: its failure fails the test instead of ending the
// process (and leaving the fixture's servers behind).
template <typename Request>
auto Guarded(Request request) -> decltype(request()) {
    // On an exception the result is value-initialised: for Get, a Reply with status 0, which the
    // caller's status checks then report.
    try {
        return request();
    } catch (const std::exception& e) {
        ADD_FAILURE() << e.what();
        return {};
    }
}

TEST_P(RelayServiceTest, HundredConcurrentAuthorizationsAreEachLookedUpExactlyOnce) {
    // Every client here has the same address: the cap on one address's connections that are
    // still sending their request, there against floods, would drop the oldest on a slow run.
    start({"--lookup-rate", "0", "--max-connections-per-address", "4096"});
    constexpr int kCount = 100;
    std::vector<std::string> ids;
    ids.reserve(kCount);
    for (int i = 0; i < kCount; ++i) {
        ids.push_back(NewId("many"));
    }
    // The browsers' approvals come first, one by one: what runs at once is the relay's part,
    // the redirects with their code exchanges and then the lookups.
    std::vector<std::string> redirects;
    redirects.reserve(kCount);
    for (const std::string& id : ids) {
        redirects.push_back(approvedRedirect(id));
    }
    std::vector<int> pages(kCount);
    std::vector<std::thread> threads;
    threads.reserve(2 * kCount);
    // Each thread writes only its own element of pages, so no lock is needed.
    for (int i = 0; i < kCount; ++i) {
        threads.emplace_back(
            [&, i] { pages[i] = Guarded([&] { return Get(redirects[i]); }).status; });
    }
    // Every thread is joined before clear, since destroying a joinable std::thread ends the
    // process.
    for (std::thread& thread : threads) {
        thread.join();
    }
    threads.clear();
    // Two lookups of every id race each other; exactly one of them may win.
    std::mutex mutex;
    std::vector<int> wins(kCount);
    std::set<std::string> tokens;
    // 200 threads: thread i and thread i + 100 look up the same id.
    for (int i = 0; i < 2 * kCount; ++i) {
        threads.emplace_back([&, i] {
            const Reply reply = Guarded([&] { return lookup(ids[i % kCount]); });
            // wins and tokens are shared by all threads, so each update happens under the lock.
            const std::lock_guard<std::mutex> lock(mutex);
            if (reply.status == 200) {
                ++wins[i % kCount];
                tokens.insert(reply.body);
            } else {
                EXPECT_EQ(reply.status, 404);
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    // Each page came back 200 and each id was won once; 100 distinct tokens show that no token
    // went to two ids.
    for (int i = 0; i < kCount; ++i) {
        EXPECT_EQ(pages[i], 200) << i;
        EXPECT_EQ(wins[i], 1) << i;
    }
    EXPECT_EQ(tokens.size(), static_cast<std::size_t>(kCount));
}

// With room for 2 pending entries, a third authorization is turned away with 503 and a "try again"
// message, while the two stored entries stay.
TEST_P(RelayServiceTest, TheCapOnPendingEntriesTurnsNewAuthorizationsAway) {
    start({"--max-pending", "2"});
    const std::string first = NewId("cap");
    const std::string second = NewId("cap");
    ASSERT_EQ(authorize(first).status, 200);
    ASSERT_EQ(authorize(second).status, 200);
    const Reply refused = authorize(NewId("cap"));
    EXPECT_EQ(refused.status, 503);
    EXPECT_NE(refused.body.find("try again"), std::string::npos) << refused.body;
    EXPECT_EQ(lookup(first).status, 200);
    // A lookup frees its place.
    EXPECT_EQ(authorize(NewId("cap")).status, 200);
    // The second entry is still there after the new authorization took the freed place.
    EXPECT_EQ(lookup(second).status, 200);
}

// Each RelayServiceTest runs once per store, named "SQLite" and "Redis".
INSTANTIATE_TEST_SUITE_P(Stores, RelayServiceTest,
                         testing::Values(StoreParam{"SQLite", "sqlite"},
                                         StoreParam{"Redis", "redis"}),
                         [](const testing::TestParamInfo<StoreParam>& info) {
                             return std::string(info.param.name);
                         });

// The Redis store's own failures.
class RelayRedisTest : public RelayServiceTest {};

// When Redis goes away after an entry is stored, the lookup answers 503 and does not claim the
// entry is gone, and a new authorization is also turned away with 503.
TEST_P(RelayRedisTest, ALostStoreIsAnsweredWithUnavailableNotNotFound) {
    start();
    const std::string id = NewId("lost");
    ASSERT_EQ(authorize(id).status, 200);
    _redis->stop();
    const Reply answer = lookup(id);
    EXPECT_EQ(answer.status, 503);
    EXPECT_EQ(answer.body, "The relay cannot answer now; please try again later");
    EXPECT_EQ(authorize(NewId("lost")).status, 503);
}

// With Redis stopped before start, building the relay fixture throws std::runtime_error.
TEST_P(RelayRedisTest, TheRelayDoesNotStartWithoutItsStore) {
    _redis->stop();
    EXPECT_THROW(start(), std::runtime_error);
}

// The Redis-only tests run on the Redis store alone.
INSTANTIATE_TEST_SUITE_P(Stores, RelayRedisTest, testing::Values(StoreParam{"Redis", "redis"}),
                         [](const testing::TestParamInfo<StoreParam>& info) {
                             return std::string(info.param.name);
                         });

// What does not depend on the store, or is SQLite's alone.
class RelaySqliteTest : public RelayServiceTest {};

// The SQLite file keeps an entry across a stop: a second relay on the same database hands the
// token out, and the simulator accepts it.
TEST_P(RelaySqliteTest, PendingTokensSurviveARestart) {
    RelayFixture& relay = start();
    const std::string id = NewId("restart");
    ASSERT_EQ(authorize(id).status, 200);
    EXPECT_EQ(relay.stop(), 0);

    RelayConfig again = config();
    // The new relay is given port 0, not the reserved one, and is reached through its own
    // lookupUrl.
    again.port = 0;
    again.database = relay.database();
    RelayFixture restarted(again);
    const Reply answer = Get(restarted.lookupUrl(id));
    EXPECT_EQ(answer.status, 200) << answer.body;
    EXPECT_EQ(useToken(answer.body), 409);
}

TEST_P(RelaySqliteTest, TheExchangeTrustsOnlyTheGivenCertificateAuthority) {
    TempDir other;
    // dropbox-sim makes a second set of certificates with a CA of its own.
    ChildProcess makeCertificates({DROPBOX_SIM_PATH, "--make-certs", other.file("certs")}, {});
    ASSERT_EQ(makeCertificates.wait(), 0);
    RelayConfig settings = config();
    settings.caFile = other.file("certs/ca.pem");  // not the CA of the simulator's certificate
    _relay = std::make_unique<RelayFixture>(settings);
    const std::string id = NewId("untrusted");
    // The code exchange cannot verify the simulator's certificate, so the relay's page is 502 and
    // the lookup reports that Dropbox could not be reached.
    EXPECT_EQ(authorize(id).status, 502);
    const Reply answer = lookup(id);
    EXPECT_EQ(answer.status, 502);
    EXPECT_NE(answer.body.find("Dropbox could not be reached"), std::string::npos) << answer.body;
}

// The relay is run directly, with its secret only in VELMORA_RELAY_APP_SECRET; once it is ready,
// its /proc environ must no longer hold the secret, and it must exit with 0 on SIGTERM.
TEST_P(RelaySqliteTest, TheSecretFromTheEnvironmentIsRemovedFromIt) {
    const std::string secret = "velmora-sim-secret";
    // The ready file and the database are named after the simulator's CA file path.
    const std::string readyFile = _sim->caFile() + ".relay-ready";
    ChildProcess relay({VELMORA_RELAY_PATH, "--port", "0", "--ready-file", readyFile, "--store",
                        "sqlite", "--database", _sim->caFile() + ".db"},
                       {{"VELMORA_RELAY_APP_SECRET", secret}});
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    // Polls every 10 ms for up to 20 s, and stops early if the relay exits.
    while (ReadAll(readyFile).empty() && relay.running() &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(10ms);
    }
    // If the relay never became ready, its error output is printed to explain why.
    ASSERT_FALSE(ReadAll(readyFile).empty()) << relay.errors();
    const std::string environment =
        ReadFileText("/proc/" + std::to_string(relay.pid()) + "/environ");
    EXPECT_EQ(environment.find(secret), std::string::npos);
    EXPECT_EQ(relay.stop(SIGTERM, 15s), 0);
}

// The SQLite-only tests run on the SQLite store alone.
INSTANTIATE_TEST_SUITE_P(Stores, RelaySqliteTest, testing::Values(StoreParam{"SQLite", "sqlite"}),
                         [](const testing::TestParamInfo<StoreParam>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
