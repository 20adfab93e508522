// Sets or removes one environment variable for the life of a scope, then restores it.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>

namespace testing_support {

class ScopedEnv {
  public:
    // A null value removes the variable.
    ScopedEnv(std::string name, const char* value) : _name(std::move(name)) {
        if (const char* old = std::getenv(_name.c_str()); old != nullptr) {
            _old = old;
        }
        apply(value);
    }
    ScopedEnv(std::string name, const std::string& value)
        : ScopedEnv(std::move(name), value.c_str()) {}
    ~ScopedEnv() { apply(_old ? _old->c_str() : nullptr); }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

  private:
    void apply(const char* value) const {
        if (value == nullptr) {
            ::unsetenv(_name.c_str());
        } else {
            ::setenv(_name.c_str(), value, 1);
        }
    }

    std::string _name;
    std::optional<std::string> _old;
};

}  // namespace testing_support
