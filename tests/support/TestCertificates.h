// A throw-away CA and a certificate for the name localhost (not for 127.0.0.1), made with the
// openssl tool into a temporary directory for one test run; nothing is committed.
#pragma once

#include <string>

#include "tests/support/TempDir.h"

namespace testing_support {

class TestCertificates {
  public:
    TestCertificates();
    const std::string& caFile() const { return _caFile; }
    const std::string& certificateFile() const { return _certificateFile; }
    const std::string& keyFile() const { return _keyFile; }
    // A second CA the server certificate does not come from.
    const std::string& otherCaFile() const { return _otherCaFile; }

  private:
    TempDir _dir;
    std::string _caFile;
    std::string _certificateFile;
    std::string _keyFile;
    std::string _otherCaFile;
};

}  // namespace testing_support
