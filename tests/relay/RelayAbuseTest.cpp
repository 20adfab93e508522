// velmora-relay probed as an attacker would, and with its store failing: tokens must not be
// lost or leaked, and a real lookup must still be answered.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <mutex>
#include <set>
#include <thread>

#include "common/Error.h"
#include "tests/relay/RelayServiceFixture.h"

namespace {

using namespace relay_tests;
using namespace std::chrono_literals;

// What the program does, with a short time-out: a lookup held up behind slow clients fails.
Reply QuickGet(const std::string& url) {
    // The status comes from curl::Get and the body from the response buffer. A lookup held up
    // behind other connections fails within the short limit instead of waiting.
    curl::DataResponse response;
    const curl::HeaderMap headers;
    Reply reply;
    reply.status =
        curl::Get(url, &response, &headers, true, 5, false, false, "", curl::DefaultIPResolution);
    reply.body = response.data();
    return reply;
}

// This is the same as a plain request but sends HEAD, so its status and body can be checked for a
// leaked token.
Reply Head(const std::string& url) {
    curl::DataResponse response;
    const curl::HeaderMap headers;
    Reply reply;
    reply.status =
        curl::Head(url, &response, &headers, true, 30, false, false, "", curl::DefaultIPResolution);
    reply.body = response.data();
    return reply;
}

// What concerns the connections or the SQLite store alone.
class RelaySqliteFailureTest : public RelayServiceTest {};

// A HEAD request or a GET with a Range header must neither answer 200 nor return anything starting
// "sl.". The plain lookup afterwards must still get the token, so the probe neither handed it out
// nor removed it.
TEST_P(RelayServiceTest, OnlyAPlainGetTakesTheToken) {
    RelayFixture& relay = start();
    struct Probe {
        const char* name;
        std::function<Reply(const std::string& url)> send;
    };
    const std::vector<Probe> probes = {
        {"HEAD", [](const std::string& url) { return Head(url); }},
        {"Range",
         [](const std::string& url) {
             return Get(url, {{"Range", "bytes=0-3"}});
         }},
    };
    for (const Probe& probe : probes) {
        // Each probe gets its own freshly authorized id, so one probe's result cannot hide
        // another's.
        const std::string id = NewId("probe");
        ASSERT_EQ(authorize(id).status, 200);
        const Reply probed = probe.send(relay.lookupUrl(id));
        EXPECT_NE(probed.status, 200) << probe.name;
        EXPECT_EQ(probed.body.find("sl."), std::string::npos) << probe.name;
        const Reply token = lookup(id);
        EXPECT_EQ(token.status, 200) << probe.name << ": " << token.body;
        EXPECT_EQ(useToken(token.body), 409) << probe.name;
    }
}

// Ten declined redirects each leave a note against a cap of 3. A real authorize must still store
// its token and the lookup must return it.
TEST_P(RelayServiceTest, DeclinedJunkCannotCrowdOutRealTokens) {
    RelayFixture& relay = start({"--max-pending", "3", "--lookup-rate", "0"});
    for (int i = 0; i < 10; ++i) {
        // The reply to each junk redirect is ignored; only the notes they leave matter.
        Get(relay.redirectUri() + "?error=x&state=junk-" + std::to_string(i));
    }
    const std::string id = NewId("crowded");
    const Reply page = authorize(id);
    EXPECT_EQ(page.status, 200) << page.body;
    EXPECT_EQ(lookup(id).status, 200);
}

// Room is checked before the authorization code is exchanged with Dropbox. The refused redirect
// therefore gets 503 with "try again", and its code stays usable once the first token is taken.
TEST_P(RelayServiceTest, AFullStoreRefusesBeforeTheCodeIsSpent) {
    start({"--max-pending", "1"});
    const std::string first = NewId("room");
    ASSERT_EQ(authorize(first).status, 200);
    const std::string second = NewId("room");
    const std::string redirect = approvedRedirect(second);
    const Reply refused = Get(redirect);
    EXPECT_EQ(refused.status, 503);
    EXPECT_NE(refused.body.find("try again"), std::string::npos) << refused.body;
    // Once there is room, the same code still works: it was never exchanged.
    ASSERT_EQ(lookup(first).status, 200);
    const Reply accepted = Get(redirect);
    EXPECT_EQ(accepted.status, 200) << accepted.body;
    EXPECT_EQ(lookup(second).status, 200);
}

// With burst 5 and one per second, 30 back-to-back redirects from one address can get about 5 plus
// the elapsed seconds through. So at least 10 are refused with 429 unless the loop takes more than
// 15 s.
TEST_P(RelayServiceTest, RedirectsFromOneAddressAreRateLimited) {
    RelayFixture& relay = start({"--lookup-rate", "1", "--lookup-burst", "5"});
    int limited = 0;
    for (int i = 0; i < 30; ++i) {
        const Reply reply = Get(relay.redirectUri() + "?error=x&state=flood-" + std::to_string(i));
        EXPECT_TRUE(reply.status == 200 || reply.status == 429) << reply.status;
        limited += reply.status == 429 ? 1 : 0;
    }
    EXPECT_GE(limited, 10);
}

// After the token for an id is stored, reloading the same redirect or bringing a second approved
// code both answer 200 with "received". Only one token exists: the first lookup gets it and the
// second finds nothing.
TEST_P(RelayServiceTest, ASecondCodeOrAReloadLeavesTheWaitingTokenAndSaysItWasReceived) {
    start();
    const std::string id = NewId("second");
    const std::string first = approvedRedirect(id);
    ASSERT_EQ(Get(first).status, 200);
    for (const std::string& redirect : {first, approvedRedirect(id)}) {
        const Reply again = Get(redirect);
        EXPECT_EQ(again.status, 200) << again.body;
        EXPECT_NE(again.body.find("received"), std::string::npos) << again.body;
        EXPECT_EQ(again.body.find("failed"), std::string::npos) << again.body;
    }
    const Reply token = lookup(id);
    EXPECT_EQ(token.status, 200);
    EXPECT_EQ(useToken(token.body), 409);
    EXPECT_EQ(lookup(id).status, 404);
}

// A redirect with two state parameters and a lookup with two id parameters are both refused with
// 400, and neither id gets a token.
TEST_P(RelayServiceTest, RepeatedParametersAreRefused) {
    RelayFixture& relay = start({"--lookup-rate", "0"});
    const std::string a = NewId("twice");
    const std::string b = NewId("twice");
    const std::string redirect = approvedRedirect(a);
    const Reply refused = Get(redirect + "&state=" + b);
    EXPECT_EQ(refused.status, 400) << refused.body;
    EXPECT_EQ(lookup(a).status, 404);
    EXPECT_EQ(lookup(b).status, 404);
    EXPECT_EQ(Get(relay.baseUrl() + "/api/velmora/lookup-access-token?id=" + a + "&id=" + b).status,
              400);
    // The code was not spent on the refused request.
    EXPECT_EQ(Get(redirect).status, 200);
    EXPECT_EQ(lookup(a).status, 200);
}

// Connections that open and then say little or nothing, as a slow-loris attack does.
class SlowClients {
  public:
    // The TLS context is created before the drip thread starts, and each connection is added under
    // the mutex the thread reads the list with.
    explicit SlowClients(int port) : _port(port) {
        // The relay closes connections that take too long: writing to one must not end the
        // test.
        std::signal(SIGPIPE, SIG_IGN);
        _tls = SSL_CTX_new(TLS_client_method());
        _dripper = std::thread([this] { drip(); });
    }
    // The stop flag is set and the thread joined before any SSL object is freed, so drip never
    // writes through a freed connection.
    ~SlowClients() {
        _stopping = true;
        _dripper.join();
        for (const Client& client : _clients) {
            if (client.ssl != nullptr) {
                SSL_free(client.ssl);
            }
            ::close(client.fd);
        }
        SSL_CTX_free(_tls);
    }
    SlowClients(const SlowClients&) = delete;
    SlowClients& operator=(const SlowClients&) = delete;

    // Connections that never send a byte (a TLS server waits for a handshake).
    void addSilent(int count) {
        // These keep only a socket, with no SSL object, so drip skips them and they never send
        // anything.
        for (int i = 0; i < count; ++i) {
            const std::lock_guard<std::mutex> lock(_mutex);
            _clients.push_back({open(), nullptr, true});
        }
    }
    // Connections that finish the handshake, then send a header line every few hundred ms.
    void addDripping(int count) {
        // The request line is sent without the blank line that ends a request head, so the head
        // stays open. If the handshake fails the connection is still kept, and its first drip
        // write fails and counts as closed.
        for (int i = 0; i < count; ++i) {
            const int fd = open();
            SSL* const ssl = SSL_new(_tls);
            SSL_set_fd(ssl, fd);
            if (SSL_connect(ssl) == 1) {
                const std::string line = "GET /api/velmora/lookup-access-token?id=x HTTP/1.1\r\n";
                SSL_write(ssl, line.data(), static_cast<int>(line.size()));
            }
            // The lock is taken only to add the connection, so the drip thread keeps writing while
            // slow handshakes go on.
            const std::lock_guard<std::mutex> lock(_mutex);
            _clients.push_back({fd, ssl, true});
        }
    }

  private:
  public:
    // Dripping connections the relay has closed so far.
    int closed() const { return _closed; }

  private:
    // open is cleared on the first failed write, so each closed connection is counted once.
    struct Client {
        int fd;
        SSL* ssl;
        bool open = true;
    };
    // This connects over loopback to the relay's port. The 5 s send and receive limits keep a
    // blocked handshake or write from holding the test for longer than that.
    int open() const {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<uint16_t>(_port));
        EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        const timeval timeout{5, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
        return fd;
    }
    // Every 300 ms each open dripping connection gets one more header line. A write that fails
    // means the relay closed it.
    void drip() {
        while (!_stopping) {
            {
                const std::lock_guard<std::mutex> lock(_mutex);
                for (Client& client : _clients) {
                    if (client.ssl != nullptr && client.open &&
                        SSL_write(client.ssl, "X-Drip: 1\r\n", 11) <= 0) {
                        client.open = false;
                        ++_closed;
                    }
                }
            }
            std::this_thread::sleep_for(300ms);
        }
    }

    int _port;
    SSL_CTX* _tls;
    std::mutex _mutex;
    std::vector<Client> _clients;
    // These are atomic because the test thread reads them without taking the mutex.
    std::atomic<bool> _stopping{false};
    std::atomic<int> _closed{0};
    std::thread _dripper;
};

// 200 idle or dripping connections are held open for more than three seconds. Lookups made
// meanwhile, within QuickGet's short limit, must still be answered: first 404 for unknown ids,
// then 200 for the waiting token.
TEST_P(RelayServiceTest, SlowClientsDoNotHoldUpALookup) {
    RelayFixture& relay = start({"--lookup-rate", "0"});
    const std::string id = NewId("slow");
    ASSERT_EQ(authorize(id).status, 200);
    SlowClients slow(_port->port());
    slow.addSilent(150);
    slow.addDripping(50);
    // Past the first few seconds, when a read time-out alone would have let them go.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(QuickGet(relay.lookupUrl(NewId("other"))).status, 404) << i;
        std::this_thread::sleep_for(1s);
    }
    const Reply token = QuickGet(relay.lookupUrl(id));
    EXPECT_EQ(token.status, 200) << token.body;
}

// This runs only with the SQLite store. The test polls every 200 ms for up to 40 s until the relay
// has closed all three never-ending request heads.
TEST_P(RelaySqliteFailureTest, ARequestThatNeverEndsIsCutOff) {
    start();
    SlowClients slow(_port->port());
    slow.addDripping(3);
    // Each keeps adding a header line; the relay gives a request's head 10 seconds in all.
    const auto deadline = std::chrono::steady_clock::now() + 40s;
    while (slow.closed() < 3 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(200ms);
    }
    EXPECT_EQ(slow.closed(), 3);
}

// Each token exchange with the simulator stalls 500 ms. Meanwhile 64 threads send bogus codes, and
// a lookup made a second later must still be answered within QuickGet's limit.
TEST_P(RelayServiceTest, AFloodOfBogusCodesDoesNotHoldUpLookups) {
    RelayFixture& relay = start({"--lookup-rate", "0"});
    const std::string id = NewId("flood");
    ASSERT_EQ(authorize(id).status, 200);
    // Dropbox takes a while over each refusal.
    ASSERT_EQ(
        _sim->control("fault", R"({"route": "/oauth2/token", "count": 1000, "stall_ms": 500})"),
        200);
    std::vector<std::thread> flood;
    std::mutex mutex;
    std::set<int> statuses;
    for (int i = 0; i < 64; ++i) {
        flood.emplace_back([&, i] {
            // A request that throws leaves status 0. That is recorded as a failure here, and it
            // also fails the 502/503 check below.
            int status = 0;
            try {
                status = Get(relay.redirectUri() + "?code=bogus&state=bogus-" + std::to_string(i))
                             .status;
            } catch (const Brisvane::Error& e) {
                ADD_FAILURE() << e.what();
            }
            const std::lock_guard<std::mutex> lock(mutex);
            statuses.insert(status);
        });
    }
    // Once the flood's requests are all in.
    std::this_thread::sleep_for(1s);
    const Reply token = QuickGet(relay.lookupUrl(id));
    EXPECT_EQ(token.status, 200) << token.body;
    for (std::thread& thread : flood) {
        thread.join();
    }
    // Each bogus code was refused by Dropbox, or turned away at once while the exchanges
    // were all busy.
    for (const int status : statuses) {
        EXPECT_TRUE(status == 502 || status == 503) << status;
    }
}

// With one exchange running and 8 waiting, at most 20 − 1 − 8 = 11 requests can be turned away. At
// least 5 must be, which leaves room for requests that arrive after earlier exchanges have
// finished.
TEST_P(RelaySqliteFailureTest, ExchangesBeyondTheirLimitAreTurnedAwayAtOnce) {
    RelayFixture& relay = start({"--lookup-rate", "0", "--max-exchanges", "1"});
    // One exchange at a time and 8 waiting: of 20 slow ones at once, some are turned away.
    ASSERT_EQ(
        _sim->control("fault", R"({"route": "/oauth2/token", "count": 20, "stall_ms": 1500})"),
        200);
    std::vector<std::thread> flood;
    std::atomic<int> busy{0};
    for (int i = 0; i < 20; ++i) {
        flood.emplace_back([&, i] {
            try {
                const Reply reply =
                    Get(relay.redirectUri() + "?code=bogus&state=slow-" + std::to_string(i));
                // A turned-away request must say its code "has not been used", since the code was
                // never sent to Dropbox.
                if (reply.status == 503) {
                    EXPECT_NE(reply.body.find("has not been used"), std::string::npos)
                        << reply.body;
                    ++busy;
                }
            } catch (const Brisvane::Error& e) {
                ADD_FAILURE() << e.what();
            }
        });
    }
    for (std::thread& thread : flood) {
        thread.join();
    }
    EXPECT_GE(busy.load(), 5);
    EXPECT_LE(busy.load(), 11);
}

// The second relay is given the same configuration and port as the running one, so its constructor
// must throw instead of starting.
TEST_P(RelayServiceTest, ASecondRelayOnATakenPortDoesNotStart) {
    start();
    EXPECT_THROW(RelayFixture second(config()), std::runtime_error);
}

// Each test request carries something that could fake or hide a log line. The checks below show
// how each is written.
TEST_P(RelayServiceTest, ForgedLogLinesAreEscapedAndOnlyAddressesAreLogged) {
    RelayFixture& relay = start({"--trust-forwarded-for"});
    Get(relay.baseUrl() +
        "/api/velmora/x%0avelmora-relay:%20203.0.113.7%20GET%20/api/velmora/"
        "lookup-access-token%20200");
    Get(relay.lookupUrl("x"), {{"X-Forwarded-For", "evil\tGET /api/velmora/ 200"}});
    Get(relay.lookupUrl("x"), {{"X-Forwarded-For", "198.51.100.4"}});
    ASSERT_EQ(relay.stop(), 0);
    const std::string log = relay.log();
    // The encoded newline in the path must be written as the escape \x0a, never as a real line
    // break that would begin a forged log line.
    EXPECT_EQ(log.find("\nvelmora-relay: 203.0.113.7"), std::string::npos) << log;
    EXPECT_NE(log.find("/api/velmora/x\\x0avelmora-relay"), std::string::npos) << log;
    // A forwarded-for value that is not a plain address is left out entirely. A valid one is
    // logged as the client, followed by method, path and status.
    EXPECT_EQ(log.find("evil"), std::string::npos) << log;
    EXPECT_NE(log.find("198.51.100.4 GET /api/velmora/lookup-access-token 404"), std::string::npos)
        << log;
}

INSTANTIATE_TEST_SUITE_P(Stores, RelayServiceTest,
                         testing::Values(StoreParam{"SQLite", "sqlite"},
                                         StoreParam{"Redis", "redis"}),
                         StoreName);

// The store failing under the relay.
class RelayRedisFailureTest : public RelayServiceTest {};

// The relay must recover after Redis restarts under it: the first authorize after the restart is
// stored and can be looked up, with no restart of the relay.
TEST_P(RelayRedisFailureTest, ARestartedRedisIsReconnectedAtOnce) {
    start();
    ASSERT_EQ(authorize(NewId("before")).status, 200);
    ASSERT_EQ(lookup(NewId("before")).status, 404);
    _redis->restart();
    const std::string id = NewId("after");
    const Reply page = authorize(id);
    EXPECT_EQ(page.status, 200) << page.body;
    EXPECT_EQ(lookup(id).status, 200);
}

// The exchange stalls 1500 ms, and Redis is paused 500 ms into that stall, after room was checked.
// Storing the fresh token then fails, and the page and the log must both say so.
TEST_P(RelayRedisFailureTest, ATokenThatCannotBeKeptIsReportedOnThePageAndInTheLog) {
    RelayFixture& relay = start();
    const std::string id = NewId("hung");
    const std::string redirect = approvedRedirect(id);
    // Room is checked before the exchange; the store hangs between that and keeping the
    // token.
    ASSERT_EQ(_sim->control("fault", R"({"route": "/oauth2/token", "stall_ms": 1500})"), 200);
    std::thread hang([this] {
        std::this_thread::sleep_for(500ms);
        _redis->pause();
    });
    const Reply page = Get(redirect);
    hang.join();
    _redis->resume();
    EXPECT_EQ(page.status, 503);
    EXPECT_NE(page.body.find("could not keep your access token"), std::string::npos) << page.body;
    EXPECT_NE(page.body.find("authorize again"), std::string::npos) << page.body;
    EXPECT_NE(relay.log().find("an access token was dropped"), std::string::npos) << relay.log();
}

INSTANTIATE_TEST_SUITE_P(Stores, RelayRedisFailureTest,
                         testing::Values(StoreParam{"Redis", "redis"}), StoreName);

// Pending tokens are kept across the database file being removed while the relay runs. After the
// next authorize the file exists again and the log says it was deleted. A relay restarted on that
// file then returns both the earlier token and the later one.
TEST_P(RelaySqliteFailureTest, ADeletedDatabaseIsRecreatedWithItsPendingTokens) {
    RelayFixture& relay = start();
    const std::string before = NewId("deleted");
    ASSERT_EQ(authorize(before).status, 200);
    std::filesystem::remove(relay.database());
    const std::string after = NewId("deleted");
    ASSERT_EQ(authorize(after).status, 200);
    EXPECT_TRUE(std::filesystem::exists(relay.database()));
    EXPECT_EQ(relay.stop(), 0);
    EXPECT_NE(relay.log().find("was deleted"), std::string::npos) << relay.log();

    RelayConfig again = config();
    again.database = relay.database();
    RelayFixture restarted(again);
    EXPECT_EQ(Get(restarted.lookupUrl(before)).status, 200);
    EXPECT_EQ(Get(restarted.lookupUrl(after)).status, 200);
}

// A missing secret file, or one readable by others (mode 0644), must end the relay with exit 2,
// and the secret's text must never appear on stderr.
TEST_P(RelaySqliteFailureTest, AMissingOrUnsafeSecretIsAUsageError) {
    TempDir dir;
    const std::string secretFile = dir.file("app-secret");
    WriteAll(secretFile, "unsafe-secret-91b3\n");
    ::chmod(secretFile.c_str(), 0644);
    const std::vector<std::vector<std::string>> commandLines = {
        {VELMORA_RELAY_PATH, "--port", "0", "--database", dir.file("a.db")},
        {VELMORA_RELAY_PATH, "--port", "0", "--database", dir.file("b.db"), "--app-secret-file",
         secretFile},
    };
    for (const auto& arguments : commandLines) {
        ChildProcess relay(arguments, {});
        EXPECT_EQ(relay.wait(), 2) << relay.errors();
        EXPECT_EQ(relay.errors().find("unsafe-secret"), std::string::npos) << relay.errors();
    }
}

// Only the SQLite store is used for these, so each test here runs once.
INSTANTIATE_TEST_SUITE_P(Stores, RelaySqliteFailureTest,
                         testing::Values(StoreParam{"SQLite", "sqlite"}), StoreName);

}  // namespace
