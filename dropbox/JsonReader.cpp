/*
 * A recursive-descent reader that walks JSON text once, steered by a query string. At each step
 * Read checks the query's next token against the value's kind, then descends into the selected
 * member or element and skips everything else by reading it with an empty query. Results are
 * JsonElement records pointing back into the original text, with type, length and element count;
 * only JsonCopyValue copies bytes. Errors are recorded in the element, not thrown. Every function
 * returns where reading stopped, so a caller can go on from there.
 */
#include "dropbox/JsonReader.h"

#include <cstring>

namespace {

// Reading with this query selects the whole value, which is how every unwanted value is skipped.
const char* const kEmptyQuery = "";

const char* SkipWhiteSpace(const char* p) {
    while (*p != '\0' && static_cast<signed char>(*p) <= 32) {
        ++p;
    }
    return p;
}

// Classifies by the first character only and does not check the rest. The single quote is here so
// query keys such as 'cursor' classify as strings, and '*' appears only in queries.
std::int32_t TokenOf(char c) {
    switch (c) {
        case '{':
            return JsonObject;
        case '[':
            return JsonArray;
        case '"':
        case '\'':
            return JsonString;
        case '-':
        case '0':
        case '1':
        case '2':
        case '3':
        case '4':
        case '5':
        case '6':
        case '7':
        case '8':
        case '9':
            return JsonNumber;
        case 't':
        case 'f':
            return JsonBool;
        case 'n':
            return JsonNull;
        case ':':
            return JsonColon;
        case '\0':
            return JsonEol;
        case ',':
            return JsonComma;
        case '}':
            return JsonObjectEnd;
        case ']':
            return JsonArrayEnd;
        case '*':
            return JsonParameter;
        default:
            return JsonError;
    }
}

// Zeroes elements and length so no caller reads a stale span, and points value at where reading
// stopped.
void SetError(JsonElement& element, std::int32_t error, const char* where) {
    element.type = JsonError;
    element.elements = 0;
    element.length = 0;
    element.value = where;
    element.error = error;
}

const char* Read(const char* json, const char* query, JsonElement& element, JsonQueryParams* params,
                 int depth);

// With keyIndex -1 this measures the whole object; with keyIndex N it stops at the N-th key and
// returns that key as a JsonObjectKey. For example, {"a":1,"b":2} with keyIndex 1 skips "a":1 and
// returns key b, length 1.
const char* ReadObject(const char* start, JsonElement& element, int keyIndex, int depth) {
    element = {JsonObject, 0, 0, start, JsonOk};
    std::int32_t token = 0;
    const char* p = JsonFindToken(start + 1, token);
    bool ended = false;
    // {} ends at once with zero elements.
    if (token == JsonObjectEnd) {
        p += 1;
        ended = true;
    }
    while (!ended) {
        JsonElement key;
        p = JsonReadQuoted(p, key, '"');
        if (key.type != JsonString) {
            element.error = JsonExpectedKey;
            break;
        }
        if (element.elements == keyIndex) {
            element = {JsonObjectKey, 1, key.length, key.value, JsonOk};
            return p;
        }
        p = JsonFindToken(p, token);
        if (token != JsonColon) {
            element.error = JsonExpectedColon;
            break;
        }
        JsonElement skipped;
        // The member's value is skipped by reading it whole, one level deeper, so the depth limit
        // still bounds recursion.
        p = Read(p + 1, kEmptyQuery, skipped, nullptr, depth + 1);
        ++element.elements;
        p = JsonFindToken(p, token);
        if (token == JsonObjectEnd) {
            p += 1;
            ended = true;
        } else if (token == JsonComma) {
            p += 1;
        } else {
            element.error = JsonExpectedObjectComma;
            break;
        }
    }
    // Reached only when the wanted key was not found, whether there were too few keys or a syntax
    // error stopped the loop; either way the result is JsonBadKeyIndex.
    if (keyIndex >= 0) {
        SetError(element, JsonBadKeyIndex, p);
        return p;
    }
    // Length runs from the opening brace to just past the closing one: 13 for {"a":1,"b":2}.
    element.length = static_cast<std::int32_t>(p - start);
    return p;
}

// Counts and measures the array; after a syntax error it keeps the count so far and the length up
// to the point reached.
const char* ReadArray(const char* start, JsonElement& element, int depth) {
    element = {JsonArray, 0, 0, start, JsonOk};
    std::int32_t token = 0;
    const char* p = JsonFindToken(start + 1, token);
    if (token == JsonArrayEnd) {
        p += 1;
    } else {
        for (;;) {
            JsonElement item;
            p = Read(p, kEmptyQuery, item, nullptr, depth + 1);
            ++element.elements;
            p = JsonFindToken(p, token);
            if (token == JsonArrayEnd) {
                p += 1;
                break;
            }
            if (token != JsonComma) {
                element.error = JsonExpectedArrayComma;
                break;
            }
            p += 1;
        }
    }
    element.length = static_cast<std::int32_t>(p - start);
    return p;
}

// Missing or used-up params give index 0. Only arrays advance the position; an object reads the
// current value without consuming it, so after "[*" takes the first value, a following "{*" reads
// the second one.
int TakeParameter(JsonQueryParams* params, bool advance) {
    if (params == nullptr || params->next >= params->values.size()) {
        return 0;
    }
    const int value = params->values[params->next];
    if (advance) {
        ++params->next;
    }
    return value;
}

// The member of the object at p whose key equals the query key; the rest of the query
// continues on its value and that read's result is the answer (matched is then true).
const char* ReadMember(const char* p, const char* query, JsonElement& element,
                       JsonQueryParams* params, int depth, bool& matched) {
    matched = false;
    JsonElement wanted;
    // rest points just past the query key's closing quote, where the remaining query continues.
    const char* rest = JsonReadQuoted(query, wanted, '\'');
    std::int32_t token = 0;
    p += 1;
    for (;;) {
        JsonElement key;
        p = JsonReadQuoted(p, key, '"');
        if (key.type != JsonString) {
            element.error = JsonExpectedKey;
            return p;
        }
        p = JsonFindToken(p, token);
        if (token != JsonColon) {
            element.error = JsonExpectedColon;
            return p;
        }
        p += 1;
        if (!JsonKeysDiffer(key, wanted)) {
            matched = true;
            return Read(p, rest, element, params, depth + 1);
        }
        JsonElement skipped;
        p = Read(p, kEmptyQuery, skipped, nullptr, depth + 1);
        p = JsonFindToken(p, token);
        if (token == JsonComma) {
            p += 1;
        } else {
            // Reaching } without a match is JsonKeyNotFound; anything else between members is a
            // syntax error.
            element.error = token == JsonObjectEnd ? JsonKeyNotFound : JsonExpectedObjectComma;
            return p;
        }
    }
}

// For example, the query "{'a'[1" on {"a":[5,6]} matches {, ReadMember finds a, the next Read
// matches [, skips 5 and reads 6 with an empty query, giving a Number of length 1.
const char* Read(const char* json, const char* query, JsonElement& element, JsonQueryParams* params,
                 int depth) {
    std::int32_t jsonToken = 0;
    std::int32_t queryToken = 0;
    const char* p = JsonFindToken(json, jsonToken);
    const char* s = JsonFindToken(query, queryToken);
    element = {jsonToken, 0, 0, p, JsonOk};
    // An empty query accepts any value. Otherwise the query's next token must name the value's
    // kind, so "{'x'" on an array is JsonQueryMismatch.
    if (queryToken != JsonEol && queryToken != jsonToken) {
        element.error = JsonQueryMismatch;
        return p;
    }
    // Skipped values also pass depth + 1, so deep nesting is refused here whether it is selected
    // or only skipped.
    if (depth > kJsonMaximumDepth) {
        SetError(element, JsonBadValue, p);
        return p;
    }
    const char* stop = p;
    switch (jsonToken) {
        case JsonError:
            element.error = JsonBadValue;
            break;
        case JsonObject: {
            if (queryToken == JsonEol) {
                return ReadObject(p, element, -1, depth);
            }
            std::int32_t keyToken = 0;
            // The query character after { picks the mode: a quoted key looks up a member, and a
            // number or * selects a key by its position.
            const char* k = JsonFindToken(s + 1, keyToken);
            if (keyToken == JsonString) {
                bool matched = false;
                const char* end = ReadMember(p, k, element, params, depth, matched);
                if (matched) {
                    return end;
                }
                // Nothing matched: ReadMember has already set the error, and it is finalised below
                // at the point where the search stopped.
                stop = end;
            } else if (keyToken == JsonNumber || keyToken == JsonParameter) {
                int index = 0;
                if (keyToken == JsonNumber) {
                    JsonReadIndex(k, index);
                } else {
                    index = TakeParameter(params, false);
                }
                // Selecting by position returns the key itself, not its value, and any query after
                // the index is not read.
                return ReadObject(p, element, index, depth);
            } else {
                element.error = JsonBadObjectKey;
                return p;
            }
            break;
        }
        case JsonArray: {
            if (queryToken == JsonEol) {
                return ReadArray(p, element, depth);
            }
            std::int32_t indexToken = 0;
            const char* rest = JsonFindToken(s + 1, indexToken);
            int index = 0;
            // When the query gives neither a number nor *, the index stays 0.
            if (indexToken == JsonNumber) {
                rest = JsonReadIndex(rest, index);
            } else if (indexToken == JsonParameter) {
                index = TakeParameter(params, true);
                rest += 1;
            }
            const char* q = p + 1;
            std::int32_t token = 0;
            // Skips index elements one by one: [2 on [7,8,9] skips 7 and 8 and reads 9. Reaching ]
            // first gives JsonBadArrayIndex.
            for (int i = 0; i < index; ++i) {
                JsonElement skipped;
                q = Read(q, kEmptyQuery, skipped, nullptr, depth + 1);
                q = JsonFindToken(q, token);
                if (token != JsonComma) {
                    element.error =
                        token == JsonArrayEnd ? JsonBadArrayIndex : JsonExpectedArrayComma;
                    break;
                }
                q += 1;
            }
            if (element.error == JsonOk) {
                return Read(q, rest, element, params, depth + 1);
            }
            stop = q;
            break;
        }
        case JsonString:
            // Only double-quoted text is read as a string value; value points past the opening
            // quote, length leaves out both quotes, and escapes stay as written.
            stop = JsonReadQuoted(p, element, '"');
            break;
        case JsonNumber:
        case JsonBool:
        case JsonNull: {
            const char* end = p;
            // Numbers, true, false and null are taken as the run of bytes up to whitespace, a
            // comma or a closing bracket, without checking their spelling, so callers compare the
            // text themselves.
            while (*end != '\0' && static_cast<signed char>(*end) > 32 && *end != ',' &&
                   *end != '}' && *end != ']') {
                ++end;
            }
            element.elements = 1;
            element.length = static_cast<std::int32_t>(end - p);
            stop = end;
            break;
        }
        default:
            element.error = JsonUnexpectedCharacter;
            break;
    }
    // A scalar reached while the query still has steps left ends as JsonTerminalBeforeEndOfQuery.
    if (element.error == JsonOk && queryToken != JsonEol) {
        element.error = JsonTerminalBeforeEndOfQuery;
    }
    // Every failure is finished here, so the element's type is JsonError and value points at where
    // reading stopped.
    if (element.error != JsonOk) {
        SetError(element, element.error, stop);
    }
    return stop;
}

}  // namespace

const char* JsonTypeName(std::int32_t type) {
    static const char* const kNames[] = {"Error", "Object", "Array",      "String",     "Number",
                                         "Bool",  "null",   "Object key", "colon",      "eol",
                                         "comma", "}",      "]",          "* parameter"};
    // The table is indexed by enum value, so it must stay in enum order; out-of-range types read
    // as "Error", and the error texts below follow the same rule.
    return type >= 0 && type <= JsonParameter ? kNames[type] : "Error";
}

const char* JsonErrorText(std::int32_t error) {
    static const char* const kTexts[] = {"Ok",
                                         "JSON does not match Query",
                                         "Error reading JSON value",
                                         "Expected \"key\"",
                                         "Expected ':'",
                                         "Object key not found",
                                         "Expected ',' in object",
                                         "Terminal value found before end of query",
                                         "Unexpected character",
                                         "Expected ',' in array",
                                         "Array element not found (bad index)",
                                         "Object key not found (bad index)",
                                         "Bad object key",
                                         "End of array found",
                                         "End of object found"};
    return error >= 0 && error <= JsonEndOfObject ? kTexts[error] : "Unknown error";
}

const char* JsonFindToken(const char* position, std::int32_t& token) {
    const char* p = SkipWhiteSpace(position);
    token = TokenOf(*p);
    return p;
}

const char* JsonReadQuoted(const char* position, JsonElement& element, char quote) {
    // Starts as an error with elements 1; only a closing quote turns it into a JsonString.
    element = {JsonError, 1, 0, nullptr, JsonOk};
    const char* p = SkipWhiteSpace(position);
    if (*p != quote) {
        element.value = p;
        return p;
    }
    element.value = ++p;
    bool escaped = false;
    for (; *p != '\0'; ++p) {
        // A backslash escapes the next byte, so \" does not end the string: "a\"b" gives length 4.
        if (escaped) {
            escaped = false;
        } else if (*p == '\\') {
            escaped = true;
        } else if (*p == quote) {
            element.type = JsonString;
            element.length = static_cast<std::int32_t>(p - element.value);
            return p + 1;
        }
    }
    // Unterminated text is left as an error with zero length, and the return points at the
    // terminating zero.
    element.length = 0;
    return p;  // unterminated: at the terminating zero
}

bool JsonKeysDiffer(const JsonElement& a, const JsonElement& b) {
    return a.type != JsonString || b.type != JsonString || a.length != b.length ||
           std::memcmp(a.value, b.value, static_cast<std::size_t>(a.length)) != 0;
}

const char* JsonReadIndex(const char* position, int& index) {
    index = 0;
    const char* p = position;
    while (*p >= '0' && *p <= '9') {
        // Digits go on being consumed, but accumulation stops once index reaches 100000000, so the
        // result stays within an int; "12" gives 12.
        if (index < 100000000) {
            index = index * 10 + (*p - '0');
        }
        ++p;
    }
    return p;
}

const char* JsonReadObject(const char* position, JsonElement& element, int keyIndex) {
    return ReadObject(position, element, keyIndex, 0);
}

const char* JsonReadArray(const char* position, JsonElement& element) {
    return ReadArray(position, element, 0);
}

const char* JsonRead(const char* json, const char* query, JsonElement& element,
                     JsonQueryParams* queryParams) {
    // A null query is read as empty, which selects the whole value.
    return Read(json, query != nullptr ? query : kEmptyQuery, element, queryParams, 0);
}

int JsonCopyValue(char* dest, const char* json, const char* query, int destSize) {
    // Nothing is written when dest is null or has no room even for the terminator.
    if (dest == nullptr || destSize < 1) {
        return 0;
    }
    dest[0] = '\0';
    JsonElement element;
    JsonRead(json, query, element);
    // A failed read returns 0, and so does an empty string value, so 0 alone does not tell the two
    // apart.
    if (element.type == JsonError) {
        return 0;
    }
    // At most destSize - 1 bytes are copied, but the full length is returned, so a result of
    // destSize or more means the copy was cut. A 10-byte value in an 8-byte buffer copies 7 bytes
    // and returns 10.
    const int count = element.length < destSize - 1 ? element.length : destSize - 1;
    std::memcpy(dest, element.value, static_cast<std::size_t>(count));
    dest[count] = '\0';
    return element.length;
}
