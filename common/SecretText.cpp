#include "common/SecretText.h"

#include <string.h>

#include <utility>

void WipeString(std::string& text) {
    text.resize(text.capacity());
    explicit_bzero(text.data(), text.size());
    text.clear();
}

SecretText::SecretText(std::string&& text) {
    // Copied into a buffer of the right size and the source wiped: a move would leave a
    // short text's characters behind in the source's own buffer.
    _text.reserve(text.size());
    _text.assign(text);
    WipeString(text);
}

SecretText::~SecretText() {
    wipe();
}

SecretText::SecretText(SecretText&& other) noexcept : _text(std::move(other._text)) {
    other.wipe();
}

SecretText& SecretText::operator=(SecretText&& other) noexcept {
    if (this != &other) {
        wipe();
        _text = std::move(other._text);
        other.wipe();
    }
    return *this;
}

void SecretText::wipe() {
    WipeString(_text);
}
