// A failure that ends a run at once as not carried out, because it says nothing about the
// Dropbox client: Dropbox refused the access token, or the cloud could not be seen at all
// during a wait. The message says why, for people, without a full stop.
#pragma once

#include "common/Error.h"

class RunAbortedError : public Brisvane::Error {
  public:
    using Brisvane::Error::Error;
};
