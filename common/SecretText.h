// A secret in memory (a token, an app secret): one copy, never printed, wiped when dropped
// or moved from.
#pragma once

#include <string>

class SecretText {
  public:
    SecretText() = default;
    explicit SecretText(std::string&& text);
    ~SecretText();
    SecretText(const SecretText&) = delete;
    SecretText& operator=(const SecretText&) = delete;
    SecretText(SecretText&& other) noexcept;
    SecretText& operator=(SecretText&& other) noexcept;

    const std::string& reveal() const { return _text; }
    bool empty() const { return _text.empty(); }

  private:
    void wipe();
    std::string _text;
};

// Wipes a string's characters (and its spare capacity) where the compiler cannot skip it.
void WipeString(std::string& text);
