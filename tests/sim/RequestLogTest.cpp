// The simulator's request log keeps only the newest entries.
#include <gtest/gtest.h>

#include "sim/Faults.h"

TEST(RequestLog, KeepsTheNewestEntriesUpToItsLimit) {
    Sim::RequestLog log(3);
    for (int i = 0; i < 5; ++i) {
        log.add(Sim::Json{{"n", i}});
    }
    const Sim::Json entries = log.entries();
    ASSERT_EQ(entries.size(), 3U);
    EXPECT_EQ(entries[0]["n"], 2);
    EXPECT_EQ(entries[2]["n"], 4);
    EXPECT_EQ(Sim::RequestLog::kDefaultLimit, 10000U);
}
