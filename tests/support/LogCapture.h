// Points the trace log at a fresh file for one test and turns it off afterwards.
#pragma once

#include <string>

#include "tests/support/TempDir.h"

namespace testing_support {

class LogCapture {
  public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    const std::string& path() const { return _path; }
    std::string contents() const { return ReadAll(_path); }
    // The log's text with every time stamp and origin removed.
    std::string messages() const;

  private:
    TempDir _dir;
    std::string _path;
};

}  // namespace testing_support
