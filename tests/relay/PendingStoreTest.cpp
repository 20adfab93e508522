// The relay's stores against the real thing: a SQLite file and a private redis-server.
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include <hiredis/hiredis.h>

#include "relay/RedisStore.h"
#include "relay/SqliteStore.h"
#include "tests/support/RedisServerFixture.h"
#include "tests/support/TempDir.h"

using namespace Relay;
using testing_support::TempDir;

namespace {

// Real time: Redis expires keys by its own clock.
const Millis kNow = NowMillis();
// Entry times below are whole multiples of this minute in milliseconds.
constexpr Millis kMinute = 60'000;

// A token expires 10 minutes after now and may be dropped 70 minutes after it. Between those two
// times take still returns it as expired. Passing an earlier now ages the entry: Token("t", kNow −
// 60 min) expires at kNow − 50 min and may be dropped at kNow + 10 min.
PendingEntry Token(const std::string& value, Millis now = kNow) {
    return {EntryKind::Token, value, now + 10 * kMinute, now + 70 * kMinute};
}

// One store under test, with whatever it needs kept alive beside it.
struct StoreUnderTest {
    // This holds a TempDir or a RedisServerFixture behind one type-erased pointer. It is declared
    // before store, so the store is destroyed first and closes while its file or server still
    // exists.
    std::shared_ptr<void> owner;
    std::unique_ptr<PendingStore> store;
};

// The factory takes the capacity, so each test can build a fresh store with the cap it needs.
struct StoreKindParam {
    const char* name;
    std::function<StoreUnderTest(std::size_t capacity)> make;
};

// Each store gets its own temporary folder, so no two tests share a database file.
StoreUnderTest MakeSqlite(std::size_t capacity) {
    auto dir = std::make_shared<TempDir>();
    auto store = std::make_unique<SqliteStore>(dir->file("pending.db"), capacity);
    return {dir, std::move(store)};
}

// Each store gets its own private server with the prefix "test:", so entries never carry over
// between tests.
StoreUnderTest MakeRedis(std::size_t capacity) {
    auto server = std::make_shared<testing_support::RedisServerFixture>();
    auto store = std::make_unique<RedisStore>(server->address(), "test:", capacity);
    return {server, std::move(store)};
}

class PendingStoreTest : public testing::TestWithParam<StoreKindParam> {
  protected:
    // The default of 1000 is far above what any test puts, so the cap only matters where a test
    // passes a smaller one.
    StoreUnderTest make(std::size_t capacity = 1000) const { return GetParam().make(capacity); }
};

// An entry comes back from take exactly once, with kind, value and expiry intact. After that, and
// for an id never stored, take returns nothing.
TEST_P(PendingStoreTest, AnEntryIsTakenOnceWithEverythingItHeld) {
    auto s = make();
    const PendingEntry declined{EntryKind::Declined, "The user chose not to give access.",
                                kNow + kMinute, kNow + 2 * kMinute};
    // The bars in the value must come back unchanged; the store may not use them as separators.
    ASSERT_EQ(s.store->put("host-2026-01-01-10-00-00-abc", Token("sl.token|with|bars"), kNow),
              PutOutcome::Stored);
    ASSERT_EQ(s.store->put("other", declined, kNow), PutOutcome::Stored);
    EXPECT_EQ(s.store->size(), 2u);

    const auto token = s.store->take("host-2026-01-01-10-00-00-abc", kNow);
    ASSERT_TRUE(token);
    EXPECT_EQ(token->kind, EntryKind::Token);
    EXPECT_EQ(token->value, "sl.token|with|bars");
    EXPECT_EQ(token->expiresAt, kNow + 10 * kMinute);
    EXPECT_FALSE(s.store->take("host-2026-01-01-10-00-00-abc", kNow));

    const auto other = s.store->take("other", kNow);
    ASSERT_TRUE(other);
    EXPECT_EQ(other->kind, EntryKind::Declined);
    EXPECT_EQ(other->value, declined.value);
    EXPECT_EQ(s.store->size(), 0u);
    EXPECT_FALSE(s.store->take("never-stored", kNow));
}

// Ids with quotes, SQL text, CR/LF, a glob star and non-ASCII bytes must each be stored and found
// under exactly themselves.
TEST_P(PendingStoreTest, IdsAndValuesAreDataNotCommands) {
    auto s = make();
    const std::vector<std::string> ids = {"a' OR '1'='1", "x\"; DROP TABLE pending; --",
                                          "id with spaces\r\nand lines", "*", "\xc3\xa9t\xc3\xa9"};
    for (const std::string& id : ids) {
        ASSERT_EQ(s.store->put(id, Token("token for " + id), kNow), PutOutcome::Stored);
    }
    // "a" is the start of the first id. Finding nothing under it shows that lookup is exact, not
    // by prefix or pattern.
    EXPECT_FALSE(s.store->take("a", kNow));
    for (const std::string& id : ids) {
        const auto entry = s.store->take(id, kNow);
        ASSERT_TRUE(entry) << id;
        EXPECT_EQ(entry->value, "token for " + id);
    }
}

// A waiting token blocks any later put to its id, which returns Kept and leaves the first token in
// place. A note (here Failed) gives way to a token.
TEST_P(PendingStoreTest, AWaitingTokenIsNeverReplacedAndATokenReplacesANote) {
    auto s = make();
    // The note expires and may be dropped one minute after kNow, so it is still live at kNow in
    // every call below.
    const PendingEntry note{EntryKind::Failed, "spent code", kNow + kMinute, kNow + kMinute};
    ASSERT_EQ(s.store->put("id", Token("first"), kNow), PutOutcome::Stored);
    EXPECT_EQ(s.store->put("id", note, kNow), PutOutcome::Kept);
    EXPECT_EQ(s.store->put("id", Token("second"), kNow), PutOutcome::Kept);
    EXPECT_EQ(s.store->roomForToken("id", kNow), Room::TokenWaiting);
    auto entry = s.store->take("id", kNow);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->value, "first");

    // After a note, roomForToken says Free and the token is Stored. Size 0 after one take shows
    // the token replaced the note instead of sitting beside it.
    ASSERT_EQ(s.store->put("other", note, kNow), PutOutcome::Stored);
    EXPECT_EQ(s.store->roomForToken("other", kNow), Room::Free);
    EXPECT_EQ(s.store->put("other", Token("after a failure"), kNow), PutOutcome::Stored);
    entry = s.store->take("other", kNow);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->value, "after a failure");
    EXPECT_EQ(s.store->size(), 0u);
}

// Both tokens expire at +10 min and may be dropped at +70 min. At +11 the entry is past expiry but
// still kept; at +71 it is past its keep time and take treats it as gone.
TEST_P(PendingStoreTest, ExpiredEntriesAreStillReturnedUntilTheyMayBeDropped) {
    auto s = make();
    ASSERT_EQ(s.store->put("late", Token("t"), kNow), PutOutcome::Stored);
    ASSERT_EQ(s.store->put("gone", Token("t"), kNow), PutOutcome::Stored);
    // Past the expiry the entry still comes back, so the caller can say "expired" ...
    const auto late = s.store->take("late", kNow + 11 * kMinute);
    ASSERT_TRUE(late);
    EXPECT_LT(late->expiresAt, kNow + 11 * kMinute);
    // ... but not past the time it may be dropped.
    EXPECT_FALSE(s.store->take("gone", kNow + 71 * kMinute));
}

// "old" may be dropped from kNow + 10 min and "new" from kNow + 70 min. A sweep at +11 drops only
// "old" (count 1). "new" has expired at +10 but is still kept, so take returns it.
TEST_P(PendingStoreTest, SweepDropsOnlyEntriesPastTheirKeepTime) {
    auto s = make();
    ASSERT_EQ(s.store->put("old", Token("t", kNow - 60 * kMinute), kNow), PutOutcome::Stored);
    ASSERT_EQ(s.store->put("new", Token("t"), kNow), PutOutcome::Stored);
    EXPECT_EQ(s.store->sweep(kNow + 11 * kMinute), 1u);
    EXPECT_EQ(s.store->size(), 1u);
    EXPECT_TRUE(s.store->take("new", kNow + 11 * kMinute));
}

// With cap 3, "stale" (keepUntil kNow − 10 min) is already droppable and does not count. So a, b
// and c fill the cap, d finds it Full, and taking b frees a place.
TEST_P(PendingStoreTest, TheCapCountsOnlyEntriesThatMayNotBeDroppedYet) {
    auto s = make(3);
    ASSERT_EQ(s.store->put("stale", Token("t", kNow - 80 * kMinute), kNow), PutOutcome::Stored);
    ASSERT_EQ(s.store->put("a", Token("t"), kNow), PutOutcome::Stored);
    ASSERT_EQ(s.store->put("b", Token("t"), kNow), PutOutcome::Stored);
    EXPECT_EQ(s.store->roomForToken("c", kNow), Room::Free);
    ASSERT_EQ(s.store->put("c", Token("t"), kNow), PutOutcome::Stored);
    EXPECT_EQ(s.store->roomForToken("d", kNow), Room::Full);
    ASSERT_TRUE(s.store->take("b", kNow));
    EXPECT_EQ(s.store->roomForToken("d", kNow), Room::Free);
}

// With capacity 2, two notes fit and a third is refused. The token room stays Free all the while.
// The notes may be dropped at kNow + 1 min, so at kNow + 2 min junk-4 fits again.
TEST_P(PendingStoreTest, NotesHaveACapOfTheirOwnAndCannotCrowdOutTokens) {
    auto s = make(2);
    const PendingEntry note{EntryKind::Declined, "no", kNow + kMinute, kNow + kMinute};
    EXPECT_EQ(s.store->put("junk-1", note, kNow), PutOutcome::Stored);
    EXPECT_EQ(s.store->put("junk-2", note, kNow), PutOutcome::Stored);
    EXPECT_EQ(s.store->put("junk-3", note, kNow), PutOutcome::Full);
    EXPECT_EQ(s.store->roomForToken("real", kNow), Room::Free);
    EXPECT_EQ(s.store->put("real", Token("t"), kNow), PutOutcome::Stored);
    // Notes past their time make room again.
    EXPECT_EQ(s.store->put("junk-4", note, kNow + 2 * kMinute), PutOutcome::Stored);
}

// The sweep at +11 min comes after expiry (+10) but before the keep time (+70). It keeps the
// entry's kind and expiry but blanks its value, so take can still report an expired token without
// the secret.
TEST_P(PendingStoreTest, ASweepKeepsOnlyAMarkerOfAnExpiredToken) {
    auto s = make();
    ASSERT_EQ(s.store->put("expired", Token("sl.secret-token-value"), kNow), PutOutcome::Stored);
    s.store->sweep(kNow + 11 * kMinute);
    const auto entry = s.store->take("expired", kNow + 11 * kMinute);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->kind, EntryKind::Token);
    EXPECT_LT(entry->expiresAt, kNow + 11 * kMinute);
    EXPECT_EQ(entry->value, "");
}

// Eight threads race to take every one of 50 ids from the same store object. Each id's counter
// must end at exactly 1: no id lost and none handed out twice.
TEST_P(PendingStoreTest, ConcurrentTakesOfOneIdGiveItToExactlyOneCaller) {
    auto s = make();
    constexpr int kIds = 50;
    constexpr int kThreads = 8;
    for (int i = 0; i < kIds; ++i) {
        ASSERT_EQ(s.store->put("id" + std::to_string(i), Token("t" + std::to_string(i)), kNow),
                  PutOutcome::Stored);
    }
    // vector(n) value-initializes each atomic to zero, so each counter records how many threads
    // got that id.
    std::vector<std::atomic<int>> taken(kIds);
    std::vector<std::thread> threads;
    threads.reserve(kThreads);
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < kIds; ++i) {
                if (const auto entry = s.store->take("id" + std::to_string(i), kNow)) {
                    EXPECT_EQ(entry->value, "t" + std::to_string(i));
                    ++taken[static_cast<std::size_t>(i)];
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (int i = 0; i < kIds; ++i) {
        EXPECT_EQ(taken[static_cast<std::size_t>(i)].load(), 1) << "id" << i;
    }
}

// Every TEST_P above runs once on SQLite and once on Redis, named by the parameter's name.
INSTANTIATE_TEST_SUITE_P(Stores, PendingStoreTest,
                         testing::Values(StoreKindParam{"SQLite", MakeSqlite},
                                         StoreKindParam{"Redis", MakeRedis}),
                         [](const testing::TestParamInfo<StoreKindParam>& info) {
                             return std::string(info.param.name);
                         });

// Closing the block destroys the store and closes the file. A new store on the same path must find
// the entry still there.
TEST(SqliteStoreTest, EntriesSurviveReopeningTheFile) {
    TempDir dir;
    {
        SqliteStore store(dir.file("pending.db"), 10);
        ASSERT_EQ(store.put("id", Token("kept"), kNow), PutOutcome::Stored);
    }
    SqliteStore reopened(dir.file("pending.db"), 10);
    const auto entry = reopened.take("id", kNow);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->value, "kept");
}

// Twenty other waiting tokens give the file more than one entry to hold. After the token is taken
// and another sweep runs, the raw bytes of the database and of its -wal log must not contain it.
TEST(SqliteStoreTest, ATokenHandedOutIsNotLeftInTheFilesAfterASweep) {
    TempDir dir;
    // The token is long and distinctive, so a raw byte search cannot match it by chance.
    const std::string token = "sl.handed-out-token-7c1e9b3f5a2d4e6f8a0b";
    SqliteStore store(dir.file("pending.db"), 10);
    for (int i = 0; i < 20; ++i) {
        ASSERT_EQ(store.put("other-" + std::to_string(i), Token("sl.still-waiting"), kNow),
                  PutOutcome::Stored);
    }
    ASSERT_EQ(store.put("id", Token(token), kNow), PutOutcome::Stored);
    // A sweep while it waits moves the token from the log into the file itself.
    store.sweep(kNow);
    ASSERT_TRUE(store.take("id", kNow));
    store.sweep(kNow);
    for (const char* file : {"pending.db", "pending.db-wal"}) {
        EXPECT_EQ(testing_support::ReadAll(dir.file(file)).find(token), std::string::npos) << file;
    }
}

// Both a path whose folders do not exist and a file of 4096 'x' bytes, which is not a database,
// must throw when the store is constructed, not later.
TEST(SqliteStoreTest, AnUnusableFileIsReportedWhenOpening) {
    TempDir dir;
    EXPECT_THROW(SqliteStore(dir.file("missing/dir/pending.db"), 10), std::runtime_error);
    testing_support::WriteAll(dir.file("not-a-database"), std::string(4096, 'x'));
    EXPECT_THROW(SqliteStore(dir.file("not-a-database"), 10), std::runtime_error);
}

}  // namespace

namespace {

// Stores with the same prefix on one server see each other's entries: a take through one removes
// the entry for the other. A different prefix sees nothing.
TEST(RedisStoreTest, RelaysSharingAServerShareItsEntriesButNotOtherPrefixes) {
    testing_support::RedisServerFixture server;
    RedisStore first(server.address(), "relay:", 10);
    RedisStore second(server.address(), "relay:", 10);
    RedisStore other(server.address(), "other:", 10);
    ASSERT_EQ(first.put("id", Token("shared"), kNow), PutOutcome::Stored);
    EXPECT_FALSE(other.take("id", kNow));
    const auto entry = second.take("id", kNow);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->value, "shared");
    EXPECT_FALSE(first.take("id", kNow));
}

TEST(RedisStoreTest, AServerThatIsGoneIsAnErrorNotAnEmptyStore) {
    // Writing to the closed socket raises SIGPIPE; velmora-relay ignores it, and so must the
    // test process.
    std::signal(SIGPIPE, SIG_IGN);
    EXPECT_THROW(RedisStore("unix:/nonexistent/redis.sock", "relay:", 10), std::runtime_error);
    // An address with nothing after the colon must be refused, like a socket path that does not
    // exist.
    EXPECT_THROW(RedisStore("no-port-here:", "relay:", 10), std::runtime_error);
    testing_support::RedisServerFixture server;
    RedisStore store(server.address(), "relay:", 10);
    ASSERT_EQ(store.put("id", Token("t"), kNow), PutOutcome::Stored);
    // Once the server is gone, take and put must throw, not answer "nothing stored" or Stored.
    server.stop();
    EXPECT_THROW(store.take("id", kNow), std::runtime_error);
    EXPECT_THROW(store.put("id2", Token("t"), kNow), std::runtime_error);
}

// Redis drops an entry's key by its own clock at the keepUntil it was handed, so a caller whose
// clock runs ahead (a test's hand-moved one) has its entries kept longer, never dropped early;
// which entries count as gone is judged by take() against the caller's time.
TEST(RedisStoreTest, TheKeyExpiresAtTheKeepTimeTheCallerGave) {
    testing_support::RedisServerFixture server;
    RedisStore store(server.address(), "relay:", 10);
    // Both the entry and the put use a clock one day ahead, so the keep time is about 24 h + 70
    // min beyond the real time, 90,600,000 ms.
    const Millis ahead = NowMillis() + 24 * 60 * kMinute;
    const PendingEntry entry = Token("t", ahead);
    const Millis before = NowMillis();
    ASSERT_EQ(store.put("id", entry, ahead), PutOutcome::Stored);

    // The TTL is read straight from the server over its unix socket. The key is the prefix, then
    // "entry:", then the id.
    redisContext* context = redisConnectUnix(server.socketPath().c_str());
    ASSERT_TRUE(context != nullptr && context->err == 0);
    auto* reply = static_cast<redisReply*>(redisCommand(context, "PTTL relay:entry:id"));
    const Millis after = NowMillis();
    ASSERT_TRUE(reply != nullptr && reply->type == REDIS_REPLY_INTEGER);
    const Millis ttl = reply->integer;
    freeReplyObject(reply);
    redisFree(context);
    // The TTL must fall between keepUntil minus the time before the put and keepUntil minus the
    // time after the read, with 1 s of slack. This shows the server counts down to the caller's
    // keepUntil, roughly 90,600,000 ms here.
    EXPECT_LE(ttl, entry.keepUntil - before);
    EXPECT_GE(ttl, entry.keepUntil - after - 1000);

    // One millisecond past keepUntil by the caller's clock, take reports nothing, even though the
    // server's key still has about a day to live.
    EXPECT_FALSE(store.take("id", entry.keepUntil + 1));
}

}  // namespace
