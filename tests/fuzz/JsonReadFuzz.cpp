// libFuzzer target for the JSON query reader. Input: the query up to the first line feed,
// then the JSON text. Both are copied into buffers of exactly their size plus the
// terminating zero, so AddressSanitizer catches any read past the terminator.
#include <cstdint>
#include <cstring>
#include <memory>

#include "dropbox/JsonReader.h"

namespace {

std::unique_ptr<char[]> Terminated(const std::uint8_t* data, std::size_t size) {
    std::unique_ptr<char[]> text(new char[size + 1]);
    std::memcpy(text.get(), data, size);
    text[size] = '\0';
    return text;
}

void CheckInside(const JsonElement& element, const char* json, std::size_t size) {
    if (element.type == JsonError || element.value == nullptr) {
        return;
    }
    const char* end = json + size;
    if (element.value < json || element.value > end || element.length < 0 ||
        element.value + element.length > end) {
        __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto* newline = static_cast<const std::uint8_t*>(std::memchr(data, '\n', size));
    const std::size_t querySize = newline != nullptr ? static_cast<std::size_t>(newline - data) : 0;
    const std::size_t jsonOffset = newline != nullptr ? querySize + 1 : 0;
    const auto query = Terminated(data, querySize);
    const std::size_t jsonSize = size - jsonOffset;
    const auto json = Terminated(data + jsonOffset, jsonSize);

    JsonElement element;
    const char* stop = JsonRead(json.get(), query.get(), element);
    if (stop < json.get() || stop > json.get() + jsonSize) {
        __builtin_trap();
    }
    CheckInside(element, json.get(), jsonSize);

    JsonQueryParams params{{2, 0, 1}};
    JsonRead(json.get(), query.get(), element, &params);
    CheckInside(element, json.get(), jsonSize);

    char small[8];
    const int length = JsonCopyValue(small, json.get(), query.get(), sizeof small);
    if (length < 0 || std::strlen(small) >= sizeof small) {
        __builtin_trap();
    }
    return 0;
}
