// The relay's app secret in memory: one copy, never printed, wiped when dropped.
#pragma once

#include <string>

namespace Relay {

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

// Reads the secret from the file (first line, without its line end), or, when the path is
// empty, from the environment variable, which is then wiped and removed so that child
// processes and /proc/PID/environ do not carry it. Throws std::runtime_error when there is
// none; the message never contains the secret.
SecretText LoadSecret(const std::string& path, const char* environmentName);

}  // namespace Relay
