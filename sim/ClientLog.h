// The desktop client's record of each change it applied: when it saw the change and when it
// had applied it, on the monotonic clock and the wall clock, so a benchmark can set a
// measured duration beside the true one.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

namespace Sim {

// A moment on both clocks, in milliseconds.
struct Moment {
    std::int64_t monotonicMs = 0;
    std::int64_t wallMs = 0;
    static Moment Now();
};

class ClientLog {
  public:
    // Appends to `file`; standard error when it is empty. Throws when it cannot be opened.
    explicit ClientLog(const std::string& file);

    // Writes "applied SIDE seen_mono_ms=.. seen_wall_ms=.. applied_mono_ms=..
    // applied_wall_ms=.. path=/PATH"; the path ends the line, so it may hold spaces.
    void applied(bool up, const Moment& seen, const Moment& done, const std::string& path);

  private:
    struct Closer {
        void operator()(std::FILE* file) const { std::fclose(file); }
    };
    std::mutex _mutex;
    std::unique_ptr<std::FILE, Closer> _file;
    bool _failureSaid = false;  // a failed write is reported once
};

}  // namespace Sim
