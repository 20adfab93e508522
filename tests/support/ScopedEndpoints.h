// Points this process's Dropbox endpoints somewhere for the life of a scope, then puts back
// the ones in force before.
#pragma once

#include "dropbox/Endpoints.h"

namespace testing_support {

class ScopedEndpoints {
  public:
    explicit ScopedEndpoints(const Dropbox::Endpoints& endpoints)
        : _old(Dropbox::CurrentEndpoints()) {
        Dropbox::SetEndpoints(endpoints);
    }
    ~ScopedEndpoints() { Dropbox::SetEndpoints(_old); }
    ScopedEndpoints(const ScopedEndpoints&) = delete;
    ScopedEndpoints& operator=(const ScopedEndpoints&) = delete;

  private:
    Dropbox::Endpoints _old;
};

}  // namespace testing_support
