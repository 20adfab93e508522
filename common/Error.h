// The one exception family of the program.
#pragma once

#include <cstdint>
#include <string>

namespace Brisvane {

// Common root of the program's own classes; holds no data.
class Object {
  public:
    virtual ~Object() = default;
};

// A failure with a message written for people, a fatal flag and a numeric detail
// (an errno value, a libcurl result, a Windows status). Thrown by value, caught by reference.
class Error : public Object {
  public:
    explicit Error(const char* message, bool fatal = false, std::int32_t code = 0);
    explicit Error(const std::string& message, bool fatal = false, std::int32_t code = 0);
    Error(const Error&) = default;
    Error& operator=(const Error&) = default;

    const char* what() const noexcept { return _message.c_str(); }
    const std::string& message() const noexcept { return _message; }
    bool isFatal() const noexcept { return _fatal; }
    std::int32_t code() const noexcept { return _code; }

    // Makes this an error with an empty message, not fatal, code 0.
    virtual void reset();
    // Writes "<prefix>{code, [not ]fatal} [message]" as one trace line.
    virtual void trace(const char* prefix) const;

  private:
    std::string _message;
    bool _fatal;
    std::int32_t _code;
};

// A wait that ran out of time ("Timeout").
class TimeoutError : public Error {
  public:
    using Error::Error;
};

// An operation stopped on request ("Interrupted").
class InterruptedError : public Error {
  public:
    using Error::Error;
};

}  // namespace Brisvane
