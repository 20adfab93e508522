// Makes this process's requests trust the given CA file for the life of a scope, then puts
// back the one trusted before.
#pragma once

#include <string>

#include "curl/CaBundle.h"

namespace testing_support {

class ScopedCaBundle {
  public:
    explicit ScopedCaBundle(const std::string& path) : _old(curl::CaBundle()) {
        curl::SetCaBundle(path);
    }
    ~ScopedCaBundle() { curl::SetCaBundle(_old); }
    ScopedCaBundle(const ScopedCaBundle&) = delete;
    ScopedCaBundle& operator=(const ScopedCaBundle&) = delete;

  private:
    std::string _old;
};

}  // namespace testing_support
