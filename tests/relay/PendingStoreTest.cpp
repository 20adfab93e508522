// The relay's stores against the real thing: a SQLite file and a private redis-server.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "relay/SqliteStore.h"
#include "tests/support/TempDir.h"

using namespace Relay;
using testing_support::TempDir;

namespace {

constexpr Millis kNow = 1'700'000'000'000;
constexpr Millis kMinute = 60'000;

PendingEntry Token(const std::string& value, Millis now = kNow) {
    return {EntryKind::Token, value, now + 10 * kMinute, now + 70 * kMinute};
}

// One store under test, with whatever it needs kept alive beside it.
struct StoreUnderTest {
    std::shared_ptr<void> owner;
    std::unique_ptr<PendingStore> store;
};

struct StoreKindParam {
    const char* name;
    std::function<StoreUnderTest(std::size_t capacity)> make;
};

StoreUnderTest MakeSqlite(std::size_t capacity) {
    auto dir = std::make_shared<TempDir>();
    auto store = std::make_unique<SqliteStore>(dir->file("pending.db"), capacity);
    return {dir, std::move(store)};
}

class PendingStoreTest : public testing::TestWithParam<StoreKindParam> {
  protected:
    StoreUnderTest make(std::size_t capacity = 1000) const { return GetParam().make(capacity); }
};

TEST_P(PendingStoreTest, AnEntryIsTakenOnceWithEverythingItHeld) {
    auto s = make();
    const PendingEntry declined{EntryKind::Declined, "The user chose not to give access.",
                                kNow + kMinute, kNow + 2 * kMinute};
    ASSERT_EQ(
        s.store->put("host-2026-01-01-10-00-00-abc", Token("sl.token|with|bars"), false, kNow),
        PutOutcome::Stored);
    ASSERT_EQ(s.store->put("other", declined, false, kNow), PutOutcome::Stored);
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

TEST_P(PendingStoreTest, IdsAndValuesAreDataNotCommands) {
    auto s = make();
    const std::vector<std::string> ids = {"a' OR '1'='1", "x\"; DROP TABLE pending; --",
                                          "id with spaces\r\nand lines", "*", "\xc3\xa9t\xc3\xa9"};
    for (const std::string& id : ids) {
        ASSERT_EQ(s.store->put(id, Token("token for " + id), false, kNow), PutOutcome::Stored);
    }
    EXPECT_FALSE(s.store->take("a", kNow));
    for (const std::string& id : ids) {
        const auto entry = s.store->take(id, kNow);
        ASSERT_TRUE(entry) << id;
        EXPECT_EQ(entry->value, "token for " + id);
    }
}

TEST_P(PendingStoreTest, ReplacingIsTheCallersChoice) {
    auto s = make();
    ASSERT_EQ(s.store->put("id", Token("first"), false, kNow), PutOutcome::Stored);
    EXPECT_EQ(s.store->put("id", {EntryKind::Failed, "spent code", kNow, kNow}, false, kNow),
              PutOutcome::Kept);
    EXPECT_EQ(s.store->put("id", Token("second"), true, kNow), PutOutcome::Stored);
    const auto entry = s.store->take("id", kNow);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->value, "second");
}

TEST_P(PendingStoreTest, ExpiredEntriesAreStillReturnedUntilTheyMayBeDropped) {
    auto s = make();
    ASSERT_EQ(s.store->put("late", Token("t"), false, kNow), PutOutcome::Stored);
    ASSERT_EQ(s.store->put("gone", Token("t"), false, kNow), PutOutcome::Stored);
    // Past the expiry the entry still comes back, so the caller can say "expired" ...
    const auto late = s.store->take("late", kNow + 11 * kMinute);
    ASSERT_TRUE(late);
    EXPECT_LT(late->expiresAt, kNow + 11 * kMinute);
    // ... but not past the time it may be dropped.
    EXPECT_FALSE(s.store->take("gone", kNow + 71 * kMinute));
}

TEST_P(PendingStoreTest, SweepDropsOnlyEntriesPastTheirKeepTime) {
    auto s = make();
    ASSERT_EQ(s.store->put("old", Token("t", kNow - 60 * kMinute), false, kNow),
              PutOutcome::Stored);
    ASSERT_EQ(s.store->put("new", Token("t"), false, kNow), PutOutcome::Stored);
    EXPECT_EQ(s.store->sweep(kNow + 11 * kMinute), 1u);
    EXPECT_EQ(s.store->size(), 1u);
    EXPECT_TRUE(s.store->take("new", kNow + 11 * kMinute));
}

TEST_P(PendingStoreTest, TheCapCountsOnlyEntriesThatMayNotBeDroppedYet) {
    auto s = make(3);
    ASSERT_EQ(s.store->put("stale", Token("t", kNow - 80 * kMinute), false, kNow),
              PutOutcome::Stored);
    ASSERT_EQ(s.store->put("a", Token("t"), false, kNow), PutOutcome::Stored);
    ASSERT_EQ(s.store->put("b", Token("t"), false, kNow), PutOutcome::Stored);
    EXPECT_EQ(s.store->put("c", Token("t"), false, kNow), PutOutcome::Stored);
    EXPECT_EQ(s.store->put("d", Token("t"), false, kNow), PutOutcome::Full);
    // Replacing an entry that is there does not grow the store.
    EXPECT_EQ(s.store->put("a", Token("t2"), true, kNow), PutOutcome::Stored);
    ASSERT_TRUE(s.store->take("b", kNow));
    EXPECT_EQ(s.store->put("d", Token("t"), false, kNow), PutOutcome::Stored);
}

TEST_P(PendingStoreTest, ConcurrentTakesOfOneIdGiveItToExactlyOneCaller) {
    auto s = make();
    constexpr int kIds = 50;
    constexpr int kThreads = 8;
    for (int i = 0; i < kIds; ++i) {
        ASSERT_EQ(
            s.store->put("id" + std::to_string(i), Token("t" + std::to_string(i)), false, kNow),
            PutOutcome::Stored);
    }
    std::vector<std::atomic<int>> taken(kIds);
    std::vector<std::thread> threads;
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

INSTANTIATE_TEST_SUITE_P(Stores, PendingStoreTest,
                         testing::Values(StoreKindParam{"SQLite", MakeSqlite}),
                         [](const testing::TestParamInfo<StoreKindParam>& info) {
                             return std::string(info.param.name);
                         });

TEST(SqliteStoreTest, EntriesSurviveReopeningTheFile) {
    TempDir dir;
    {
        SqliteStore store(dir.file("pending.db"), 10);
        ASSERT_EQ(store.put("id", Token("kept"), false, kNow), PutOutcome::Stored);
    }
    SqliteStore reopened(dir.file("pending.db"), 10);
    const auto entry = reopened.take("id", kNow);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->value, "kept");
}

TEST(SqliteStoreTest, AnUnusableFileIsReportedWhenOpening) {
    TempDir dir;
    EXPECT_THROW(SqliteStore(dir.file("missing/dir/pending.db"), 10), std::runtime_error);
    testing_support::WriteAll(dir.file("not-a-database"), std::string(4096, 'x'));
    EXPECT_THROW(SqliteStore(dir.file("not-a-database"), 10), std::runtime_error);
}

}  // namespace
