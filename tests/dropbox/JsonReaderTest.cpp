/*
 * Tests JsonRead, which uses a short query to find one element in JSON text and reports the
 * element's type, an error code, a pointer and length into the source text, and a count of
 * elements. In the queries, "{'k'" picks a member by key, "[n" an array item, "{n" a key by its
 * index, "*" takes the next number from an optional parameter list, and an empty query selects the
 * whole text. A table of cases covers hits, misses and malformed input. Separate tests cover star
 * parameters, copying into a bounded buffer, the limit on nesting depth, and the name and message
 * lookups.
 */
#include <gtest/gtest.h>

#include <string>

#include "dropbox/JsonReader.h"

namespace {

// The expected type and error code, then optional checks of the element's bytes and element count,
// each skipped when null or negative.
struct ReadCase {
    const char* name;
    const char* json;
    const char* query;
    std::int32_t type;
    std::int32_t error;
    const char* text;       // the element's bytes (value, length); null: not checked
    std::int32_t elements;  // -1: not checked
};

// Makes gtest print only the case name when a case fails, not the raw pointers.
void PrintTo(const ReadCase& c, std::ostream* out) {
    *out << c.name;
}

class JsonReadTest : public testing::TestWithParam<ReadCase> {};

}  // namespace

// The element's value points into the source text, so its bytes are compared through the reported
// length, not as a NUL-terminated string.
TEST_P(JsonReadTest, SelectsTheValue) {
    const ReadCase& c = GetParam();
    JsonElement element;
    JsonRead(c.json, c.query, element);
    EXPECT_EQ(element.type, c.type) << JsonTypeName(element.type);
    EXPECT_EQ(element.error, c.error) << JsonErrorText(element.error);
    if (c.text != nullptr) {
        ASSERT_NE(element.value, nullptr);
        EXPECT_EQ(std::string(element.value, static_cast<std::size_t>(element.length)), c.text);
    }
    if (c.elements >= 0) {
        EXPECT_EQ(element.elements, c.elements);
    }
}

// Some cases check the reader's exact behaviour: the first of two duplicate keys wins; a loose
// token such as "12abc" is read as a number; escapes stay raw in the value; a bare "[" selects
// item 0; and for "true story" the type is already Bool when the query mismatch is found.
INSTANTIATE_TEST_SUITE_P(
    Cases, JsonReadTest,
    testing::Values(
        ReadCase{"ErrorSummary",
                 R"({"error_summary": "path/not_found/..", "error": {".tag": "path"}})",
                 "{'error_summary'", JsonString, JsonOk, "path/not_found/..", 1},
        ReadCase{"ErrorSummaryAfterOtherMembers",
                 R"({"error": {".tag": "x", "list": [1, {"a": "}"}]}, "error_summary": "s/"})",
                 "{'error_summary'", JsonString, JsonOk, "s/", 1},
        ReadCase{"NoSuchMember", R"({"name": "a.txt", "size": 5})", "{'error_summary'", JsonError,
                 JsonKeyNotFound, nullptr, 0},
        ReadCase{"EmptyObject", "{}", "{'error_summary'", JsonError, JsonExpectedKey, nullptr, 0},
        ReadCase{"NotJson", "Error in call to API function", "{'error_summary'", JsonError,
                 JsonQueryMismatch, nullptr, 0},
        ReadCase{"BareWordLooksLikeBool", "true story", "{'error_summary'", JsonBool,
                 JsonQueryMismatch, nullptr, -1},
        ReadCase{"DoubleQuotedQueryKey", R"({"a": "b"})", R"({"a")", JsonError, JsonKeyNotFound,
                 nullptr, 0},
        ReadCase{"DoubleQuotedQueryKeyEmptyObject", "{}", R"({"a")", JsonError, JsonExpectedKey,
                 nullptr, 0},
        ReadCase{"ArrayIndex", "[10, 20, 30]", "[2", JsonNumber, JsonOk, "30", 1},
        ReadCase{"ArrayIndexPastEnd", "[10, 20, 30]", "[5", JsonError, JsonBadArrayIndex, nullptr,
                 0},
        ReadCase{"ArrayBareBracket", "[10, 20, 30]", "[", JsonNumber, JsonOk, "10", 1},
        ReadCase{"ObjectKeyByIndex", R"({"a": 1, "b": 2})", "{1", JsonObjectKey, JsonOk, "b", 1},
        ReadCase{"ObjectKeyIndexPastEnd", R"({"a": 1})", "{3", JsonError, JsonBadKeyIndex, nullptr,
                 0},
        ReadCase{"EscapedQuote", R"({"error_summary": "say \"hi\"/"})", "{'error_summary'",
                 JsonString, JsonOk, R"(say \"hi\"/)", 1},
        ReadCase{"DuplicateKeyFirstWins", R"({"k": "first", "k": "second"})", "{'k'", JsonString,
                 JsonOk, "first", 1},
        ReadCase{"LeftoverQueryOtherKind", R"({"a": "s"})", "{'a'}", JsonString, JsonQueryMismatch,
                 nullptr, -1},
        ReadCase{"LeftoverQuerySameKind", "[1, 2]", "[0 5", JsonError, JsonTerminalBeforeEndOfQuery,
                 nullptr, 0},
        ReadCase{"LooseNumberToken", "[12abc, 3]", "[0", JsonNumber, JsonOk, "12abc", 1},
        ReadCase{"NestedPath", R"({"a": [{"b": null}, {"b": false}]})", "{'a'[1{'b'", JsonBool,
                 JsonOk, "false", 1},
        ReadCase{"WholeObject", R"( {"a": [1, 2], "b": {}} )", "", JsonObject, JsonOk,
                 R"({"a": [1, 2], "b": {}})", 2},
        ReadCase{"WholeArray", "[1, [2, 3], \"x\"]", "", JsonArray, JsonOk, "[1, [2, 3], \"x\"]",
                 3},
        ReadCase{"SingleQuotedJsonString", "'text'", "", JsonError, JsonOk, nullptr, -1},
        ReadCase{"UnterminatedString", R"({"error_summary": "abc)", "{'error_summary'", JsonError,
                 JsonOk, nullptr, -1},
        ReadCase{"MissingColon", R"({"a" "b"})", "{'a'", JsonError, JsonExpectedColon, nullptr, 0},
        ReadCase{"MissingComma", R"({"x": 1 "a": 2})", "{'a'", JsonError, JsonExpectedObjectComma,
                 nullptr, 0},
        ReadCase{"BadObjectKeyInQuery", R"({"a": 1})", "{[", JsonObject, JsonBadObjectKey, nullptr,
                 -1},
        ReadCase{"UnexpectedCharacter", ":", "", JsonError, JsonUnexpectedCharacter, nullptr, 0},
        ReadCase{"Garbage", "?", "", JsonError, JsonBadValue, nullptr, 0},
        ReadCase{"EmptyText", "", "", JsonError, JsonUnexpectedCharacter, nullptr, 0},
        ReadCase{"ArrayMissingComma", "[1 2]", "", JsonArray, JsonExpectedArrayComma, nullptr, 1}),
    [](const testing::TestParamInfo<ReadCase>& info) { return std::string(info.param.name); });

// The parameters fill the stars in order: {1, 0} picks a[1], which is [3, 4], and then its item 0,
// which is 3. With {1}, "{*" gives the key at index 1, "b". With no list, a star means 0.
TEST(JsonReader, QueryParametersFeedTheStars) {
    const char* json = R"({"a": [[1, 2], [3, 4]], "b": 5})";
    JsonQueryParams params{{1, 0}};
    JsonElement element;
    JsonRead(json, "{'a'[*[*", element, &params);
    EXPECT_EQ(std::string(element.value, static_cast<std::size_t>(element.length)), "3");
    JsonQueryParams keyIndex{{1}};
    JsonRead(json, "{*", element, &keyIndex);
    EXPECT_EQ(element.type, JsonObjectKey);
    EXPECT_EQ(std::string(element.value, static_cast<std::size_t>(element.length)), "b");
    JsonRead(json, "{'a'[*", element);  // no list: index 0
    EXPECT_EQ(std::string(element.value, static_cast<std::size_t>(element.length)), "[1, 2]");
}

// At most size minus one bytes are copied, with a NUL after them, and the return value is the
// value's full length: 10 for the ten digits, of which "012" fits in 4 bytes. A missing key
// returns 0 and leaves an empty string.
TEST(JsonReader, CopyValueCutsShortAndReportsTheFullLength) {
    char buffer[4] = {'x', 'x', 'x', 'x'};
    EXPECT_EQ(JsonCopyValue(buffer, R"({"v": "0123456789"})", "{'v'", sizeof buffer), 10);
    EXPECT_STREQ(buffer, "012");
    char whole[32];
    EXPECT_EQ(JsonCopyValue(whole, R"({"v": "a\"b"})", "{'v'", sizeof whole), 4);
    EXPECT_STREQ(whole, R"(a\"b)");
    EXPECT_EQ(JsonCopyValue(whole, R"({"v": 1})", "{'w'", sizeof whole), 0);
    EXPECT_STREQ(whole, "");
    EXPECT_EQ(JsonCopyValue(whole, "x", "", 0), 0);
}

// 100000 open brackets give an Array with an error instead of running out of stack, while 100
// levels still read as OK; the length 201 is 100 + 1 + 100.
TEST(JsonReader, DeepNestingIsRefusedNotOverflowed) {
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    JsonElement element;
    JsonRead(deep.c_str(), "", element);
    EXPECT_EQ(element.type, JsonArray);
    EXPECT_NE(element.error, JsonOk);
    const std::string nested = std::string(100, '[') + "7" + std::string(100, ']');
    JsonRead(nested.c_str(), "", element);
    EXPECT_EQ(element.error, JsonOk);
    EXPECT_EQ(element.length, 201);
}

TEST(JsonReader, NamesAndTexts) {
    EXPECT_STREQ(JsonTypeName(JsonObjectKey), "Object key");
    EXPECT_STREQ(JsonTypeName(JsonParameter), "* parameter");
    // A type number outside the known range is given the name "Error".
    EXPECT_STREQ(JsonTypeName(99), "Error");
    EXPECT_STREQ(JsonErrorText(JsonExpectedKey), "Expected \"key\"");
    EXPECT_STREQ(JsonErrorText(JsonBadKeyIndex), "Object key not found (bad index)");
}
