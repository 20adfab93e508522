// A JSON reader that walks the text in place, guided by a query naming the path to one value,
// and describes that value without allocating or copying anything.
//
// Query grammar, left to right: "{'key'" selects a member's value, "{N" the N-th key,
// "[N" the N-th element, "*" takes N from the query parameters; the end of the query selects
// the value reached, whole. "{'error_summary'" selects the top-level error_summary.
#pragma once

#include <cstdint>
#include <vector>

enum JsonType : std::int32_t {
    JsonError = 0,
    JsonObject = 1,
    JsonArray = 2,
    JsonString = 3,
    JsonNumber = 4,
    JsonBool = 5,
    JsonNull = 6,
    JsonObjectKey = 7,
    JsonColon = 8,
    JsonEol = 9,
    JsonComma = 10,
    JsonObjectEnd = 11,
    JsonArrayEnd = 12,
    JsonParameter = 13,
};

enum JsonErrorCode : std::int32_t {
    JsonOk = 0,
    JsonQueryMismatch = 1,
    JsonBadValue = 2,
    JsonExpectedKey = 3,
    JsonExpectedColon = 4,
    JsonKeyNotFound = 5,
    JsonExpectedObjectComma = 6,
    JsonTerminalBeforeEndOfQuery = 7,
    JsonUnexpectedCharacter = 8,
    JsonExpectedArrayComma = 9,
    JsonBadArrayIndex = 10,
    JsonBadKeyIndex = 11,
    JsonBadObjectKey = 12,
    JsonEndOfArray = 13,
    JsonEndOfObject = 14,
};

struct JsonElement {
    std::int32_t type = JsonError;
    std::int32_t elements = 0;
    std::int32_t length = 0;
    const char* value = nullptr;  // into the JSON text; for strings after the opening quote
    std::int32_t error = JsonOk;
};

// Integers for the "*" of a query; arrays take them in turn, objects take the current one.
struct JsonQueryParams {
    std::vector<int> values;
    std::size_t next = 0;
};

// Nesting deeper than this is refused as a bad value rather than risking the stack.
constexpr int kJsonMaximumDepth = 256;

const char* JsonTypeName(std::int32_t type);
const char* JsonErrorText(std::int32_t error);

// Reads the value the query selects; returns where reading stopped.
const char* JsonRead(const char* json, const char* query, JsonElement& element,
                     JsonQueryParams* queryParams = nullptr);
// Copies the selected value's text as written (at most destSize - 1 bytes, terminated);
// returns its full length, or 0 (dest empty) when the read failed.
int JsonCopyValue(char* dest, const char* json, const char* query, int destSize);

// Inner steps.
const char* JsonFindToken(const char* position, std::int32_t& token);
const char* JsonReadQuoted(const char* position, JsonElement& element, char quote);
bool JsonKeysDiffer(const JsonElement& a, const JsonElement& b);
const char* JsonReadIndex(const char* position, int& index);
const char* JsonReadObject(const char* position, JsonElement& element, int keyIndex);
const char* JsonReadArray(const char* position, JsonElement& element);
