// The option table: every spelling of an option reaches the same entry, refusals stop the
// reading with the right words, and --help lists what the table declares.
#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <sstream>

#include "common/OptionHelp.h"
#include "common/OptionTable.h"
#include "tests/support/ScopedEnv.h"

using testing_support::ScopedEnv;

namespace {

// A small program: a valued option with a short name, a text option with an environment
// fallback, a flag, a refused option and --help.
class OptionTableTest : public testing::Test {
  protected:
    // Each taker writes into the fixture's own fields, so a test reads its result from count, name
    // and loud after ParseOptionTable. badValue ignores the value it is given, so a refusal names
    // only the option.
    OptionTableTest() {
        table.programName = "option-table-test";
        table.badValue = [](const std::string& name, const std::string&) {
            return "bad value for option '" + name + "'";
        };
        table.sections.push_back(
            {"Options:\n",
             {
                 {"count", 'n', "N", "how many (1 to 9)",
                  [this](const std::string& value, std::string&) {
                      if (value.size() != 1 || value[0] < '1' || value[0] > '9') {
                          return false;
                      }
                      count = value[0] - '0';
                      return true;
                  }},
                 {"name", '\0', "TEXT",
                  "a name long enough to need more than one line of help in a terminal that "
                  "is eighty columns wide, so that it wraps",
                  [this](const std::string& value, std::string&) {
                      name = value;
                      return true;
                  },
                  "OPTION_TABLE_TEST_NAME"},
                 {"loud", 'l', "", "say more",
                  [this](const std::string&, std::string&) {
                      loud = true;
                      return true;
                  }},
                 {.longName = "password",
                  .take =
                      [](const std::string&, std::string& problem) {
                          // A refused entry writes its own problem text; the reading stops with it
                          // whether a value is attached, separate or absent, and help leaves the
                          // option out.
                          problem = "no passwords here";
                          return false;
                      },
                  .refused = true},
                 StoppingOption("help", 'h', "show this text"),
             }});
        table.closingText = "The end.\n";
    }

    OptionTable table;
    int count = 0;
    std::string name;
    bool loud = false;
};

TEST_F(OptionTableTest, EverySpellingOfAnOptionIsTheSame) {
    const std::vector<std::vector<std::string>> spellings = {
        {"--count", "7"}, {"--count=7"}, {"-n", "7"}, {"-n7"}, {"-l", "-n", "7"}, {"-ln", "7"},
    };
    for (const auto& arguments : spellings) {
        // Reset so that each spelling must set 7 itself.
        count = 0;
        const OptionOutcome outcome = ParseOptionTable(table, arguments);
        EXPECT_EQ(outcome.problem, "") << arguments[0];
        EXPECT_FALSE(outcome.stray) << arguments[0];
        EXPECT_EQ(count, 7) << arguments[0];
    }
    // A value that looks like an option is still the value; "=" may be part of it.
    EXPECT_EQ(ParseOptionTable(table, {"--name", "--count"}).problem, "");
    EXPECT_EQ(name, "--count");
    EXPECT_EQ(ParseOptionTable(table, {"--name=a=b"}).problem, "");
    EXPECT_EQ(name, "a=b");
}

TEST_F(OptionTableTest, RefusalsStopTheReadingWithTheirOwnWords) {
    struct Case {
        std::vector<std::string> arguments;
        std::string problem;
    };
    const Case cases[] = {
        {{"--count", "0"}, "bad value for option '--count'"},
        {{"--count=x", "--name", "n"}, "bad value for option '--count'"},
        {{"-n"}, "option '--count' needs a value"},
        {{"--loud", "--count"}, "option '--count' needs a value"},
        {{"--password"}, "no passwords here"},
        {{"--password=hunter2"}, "no passwords here"},
        {{"--password", "hunter2"}, "no passwords here"},
    };
    for (const Case& c : cases) {
        const OptionOutcome outcome = ParseOptionTable(table, c.arguments);
        EXPECT_EQ(outcome.problem, c.problem) << c.arguments[0];
        // A refusal is not a stop: no entry is named.
        EXPECT_EQ(outcome.stoppedBy, nullptr);
    }
    // The reading stopped at the refusal: the later option was not taken.
    name.clear();
    // The second case again: "--name n" after the refusal was never read, so name stays empty.
    ParseOptionTable(table, {"--count=x", "--name", "n"});
    EXPECT_EQ(name, "");
}

TEST_F(OptionTableTest, TheFirstArgumentThatIsNoOptionIsNamedByPosition) {
    struct Case {
        std::vector<std::string> arguments;
        std::size_t stray;
    };
    const Case cases[] = {
        {{"--loud", "word"}, 1},
        {{"--bogus"}, 0},
        {{"--bogus=secret"}, 0},
        {{"--count", "3", "--loud=yes"}, 2},
        {{"-n", "3", "-x"}, 2},
        {{"-lx"}, 0},
        {{"--name", "n", "b", "--bogus"}, 2},
        {{"--nam=x"}, 0},
        {{"--loud", "--"}, 1},
        {{"--", "--loud"}, 0},
    };
    for (const Case& c : cases) {
        const OptionOutcome outcome = ParseOptionTable(table, c.arguments);
        EXPECT_EQ(outcome.problem, "") << c.arguments[0];
        ASSERT_TRUE(outcome.stray) << c.arguments[0];
        EXPECT_EQ(*outcome.stray, c.stray) << c.arguments[0];
    }
    // A flag given a value is no flag: nothing is set silently.
    loud = false;
    EXPECT_EQ(ParseOptionTable(table, {"--loud=yes"}).stray, 0U);
    EXPECT_FALSE(loud);
    // OptionNameOnly drops the "=" and value, and returns an argument without "=" unchanged.
    EXPECT_EQ(OptionNameOnly("--bogus=secret"), "--bogus");
    EXPECT_EQ(OptionNameOnly("-x"), "-x");
}

TEST_F(OptionTableTest, HelpStopsTheReadingWhereItStands) {
    // Reading stops at -h: the "--count 2" before it is taken, and the invalid "--count x" after
    // it is never read, so there is no problem.
    const OptionOutcome help = ParseOptionTable(table, {"--count", "2", "-h", "--count", "x"});
    ASSERT_NE(help.stoppedBy, nullptr);
    EXPECT_EQ(help.stoppedBy->longName, "help");
    EXPECT_EQ(help.problem, "");
    EXPECT_EQ(count, 2);
    // A refusal before --help ends the reading first, so help never stops it.
    const OptionOutcome refused = ParseOptionTable(table, {"--count", "x", "--help"});
    EXPECT_EQ(refused.stoppedBy, nullptr);
    EXPECT_EQ(refused.problem, "bad value for option '--count'");
}

TEST_F(OptionTableTest, TheEnvironmentFillsInWhatTheCommandLineLeavesOut) {
    // Sets the variable for this scope. With no arguments its value is taken; an explicit --name
    // overrides it.
    ScopedEnv variable("OPTION_TABLE_TEST_NAME", "from-environment");
    EXPECT_EQ(ParseOptionTable(table, {}).problem, "");
    EXPECT_EQ(name, "from-environment");
    EXPECT_EQ(ParseOptionTable(table, {"--name=given"}).problem, "");
    EXPECT_EQ(name, "given");
}

TEST_F(OptionTableTest, AnEmptyValueIsMissingWhereTheTableSaysSo) {
    // By default "--name=" hands the taker empty text; with emptyIsMissing both the attached and
    // the separate empty value count as missing.
    EXPECT_EQ(ParseOptionTable(table, {"--name="}).problem, "");
    table.emptyIsMissing = true;
    EXPECT_EQ(ParseOptionTable(table, {"--name="}).problem, "option '--name' needs a value");
    EXPECT_EQ(ParseOptionTable(table, {"--name", ""}).problem, "option '--name' needs a value");
}

TEST_F(OptionTableTest, HelpListsEachOptionOnceWithinEightyColumns) {
    // Help text starts at column 20: "  -n, --count N" is 15 characters, padded with 5 spaces; an
    // entry without a short name gets four spaces in place of "-n, ".
    table.helpColumn = 20;
    const std::string help = OptionHelpText(table);
    EXPECT_EQ(help.rfind("Options:\n", 0), 0U) << help;
    EXPECT_NE(help.find("  -n, --count N     how many (1 to 9)\n"), std::string::npos) << help;
    EXPECT_NE(help.find("      --name TEXT   a name long enough"), std::string::npos) << help;
    EXPECT_NE(help.find("\n                    [env: OPTION_TABLE_TEST_NAME]\n"), std::string::npos)
        << help;
    EXPECT_NE(help.find("  -l, --loud        say more\n"), std::string::npos) << help;
    EXPECT_NE(help.find("  -h, --help        show this text\n"), std::string::npos) << help;
    EXPECT_EQ(help.find("--password"), std::string::npos) << "a refused option is not offered";
    EXPECT_EQ(help.substr(help.size() - 9), "The end.\n");
    std::istringstream lines(help);
    int wrapped = 0;
    for (std::string line; std::getline(lines, line);) {
        EXPECT_LE(line.size(), 80U) << line;
        // Counts lines beginning with 20 spaces, which are wrapped help text or the environment
        // note.
        wrapped += line.rfind(std::string(20, ' '), 0) == 0 ? 1 : 0;
    }
    EXPECT_GE(wrapped, 2) << "the long help and the environment line go on lines of their own";
    // Names too long for the column put the help on the next line.
    table.helpColumn = 10;
    const std::string narrow = OptionHelpText(table);
    // "  -n, --count N" is longer than 10 columns, so its help goes on the next line, indented 10
    // spaces.
    EXPECT_NE(narrow.find("  -n, --count N\n          how many"), std::string::npos) << narrow;
}

struct IntCase {
    const char* text;
    int minimum;
    int maximum;
    // std::nullopt means the text must be refused.
    std::optional<int> expected;
};

TEST(ParseIntInRange, TakesTheWholeTextAsADecimalWithinItsBounds) {
    constexpr int kMax = std::numeric_limits<int>::max();
    // Bounds are inclusive and the whole text must be plain decimal: a leading '+', spaces,
    // trailing letters, hex and fractions are refused, while '-' is accepted where the range
    // allows it.
    const IntCase cases[] = {
        {"0", 0, 10, 0},
        {"10", 0, 10, 10},
        {"11", 0, 10, std::nullopt},
        {"-1", 0, 10, std::nullopt},
        {"-1", -5, 5, -1},
        {"2147483647", 0, kMax, kMax},
        {"2147483648", 0, kMax, std::nullopt},  // beyond int: refused, not wrapped
        {"", 0, 10, std::nullopt},
        {"+1", 0, 10, std::nullopt},
        {" 1", 0, 10, std::nullopt},
        {"1 ", 0, 10, std::nullopt},
        {"1x", 0, 10, std::nullopt},
        {"0x1", 0, 10, std::nullopt},
        {"1.0", 0, 10, std::nullopt},
    };
    for (const IntCase& c : cases) {
        EXPECT_EQ(ParseIntInRange(c.text, c.minimum, c.maximum), c.expected)
            << "'" << c.text << "' in " << c.minimum << ".." << c.maximum;
    }
}

// TakeInt, TakeText and TakeFlag return takers called with (value, problem). A refusal leaves the
// target as it was and problem empty; TakeText refuses empty text, and TakeFlag ignores its value
// and sets true.
TEST(OptionTakes, RefuseWithoutTouchingTheTargetAndLeaveTheWordingToTheTable) {
    std::string problem;
    int number = 7;
    EXPECT_FALSE(TakeInt(number, 1, 9)("10", problem));
    EXPECT_FALSE(TakeInt(number, 1, 9)("x", problem));
    EXPECT_EQ(number, 7);
    EXPECT_TRUE(TakeInt(number, 1, 9)("9", problem));
    EXPECT_EQ(number, 9);

    std::string text;
    EXPECT_FALSE(TakeText(text)("", problem));
    EXPECT_TRUE(TakeText(text)("value", problem));
    EXPECT_EQ(text, "value");

    bool flag = false;
    EXPECT_TRUE(TakeFlag(flag)("", problem));
    EXPECT_TRUE(flag);
    EXPECT_EQ(problem, "") << "a refusal without words gets the table's badValue";
}

// The takers in a table: a refused number is reported with the table's wording.
TEST(OptionTakes, ARefusedNumberGetsTheTablesWording) {
    int port = 80;
    OptionTable table;
    table.badValue = [](const std::string& name, const std::string&) {
        return "bad value for option '" + name + "'";
    };
    table.sections.push_back({"", {{"port", '\0', "N", "port", TakeInt(port, 0, 65535)}}});
    // 65536 is one past the upper bound: refused with the table's wording, and port keeps 80.
    EXPECT_EQ(ParseOptionTable(table, {"--port=65536"}).problem, "bad value for option '--port'");
    EXPECT_EQ(port, 80);
    EXPECT_EQ(ParseOptionTable(table, {"--port", "8080"}).problem, "");
    EXPECT_EQ(port, 8080);
}

}  // namespace
