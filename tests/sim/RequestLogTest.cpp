// The simulator's request log keeps only the newest entries, and only the start of each body.
#include <gtest/gtest.h>

#include "sim/Faults.h"

// With a limit of 3 and five adds (n = 0 to 4), the two oldest are dropped. That leaves n = 2, 3,
// 4 in the order they were added.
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

// One parameter row: the body that is logged and the exact prefix the log must keep. The name only
// labels the generated test.
struct BodyCase {
    const char* name;
    std::string body;
    std::string kept;
};

// gtest prints a failing parameter with this function, so a report shows the case name instead of
// a body that can be very long.
void PrintTo(const BodyCase& c, std::ostream* out) {
    *out << c.name;
}

class RequestLogBodyTest : public testing::TestWithParam<BodyCase> {};

TEST_P(RequestLogBodyTest, KeepsABoundedPrefix) {
    const BodyCase& c = GetParam();
    Sim::RequestLog log;
    // body_size comes from the caller and must come back unchanged, so the full length is still
    // known after the body is cut.
    log.add(Sim::Json{{"body", c.body}, {"body_size", c.body.size()}});
    const Sim::Json entry = log.entries().at(0);
    EXPECT_EQ(entry["body"].get<std::string>(), c.kept);
    EXPECT_EQ(entry["body_size"], c.body.size());
}

constexpr std::size_t kLimit = Sim::RequestLog::kBodyLimit;
// In SplitCharacter these two bytes sit at indices kLimit - 1 and kLimit. A cut at kLimit would
// keep only the first of them, so the expected kept text ends at kLimit - 1.
const std::string kTwoByte = "\xC3\xA9";  // U+00E9

// The cases cover a body under the limit, one exactly at it, one four times over it, and one cut
// inside a character. The lambda gives each test its case name.
INSTANTIATE_TEST_SUITE_P(
    Bodies, RequestLogBodyTest,
    testing::Values(BodyCase{"Short", "{}", "{}"},
                    BodyCase{"AtTheLimit", std::string(kLimit, 'a'), std::string(kLimit, 'a')},
                    BodyCase{"Large", std::string(4 * kLimit, 'a'), std::string(kLimit, 'a')},
                    // The limit falls inside a two-byte character: it goes whole.
                    BodyCase{"SplitCharacter", std::string(kLimit - 1, 'a') + kTwoByte + "tail",
                             std::string(kLimit - 1, 'a')}),
    [](const testing::TestParamInfo<BodyCase>& info) { return std::string(info.param.name); });
