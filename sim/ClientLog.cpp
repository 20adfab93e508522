#include "sim/ClientLog.h"

#include <ctime>
#include <stdexcept>

namespace Sim {

namespace {

std::int64_t Milliseconds(clockid_t clock) {
    timespec now{};
    ::clock_gettime(clock, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

}  // namespace

Moment Moment::Now() {
    return {Milliseconds(CLOCK_MONOTONIC), Milliseconds(CLOCK_REALTIME)};
}

ClientLog::ClientLog(const std::string& file) {
    if (!file.empty()) {
        _file.reset(std::fopen(file.c_str(), "a"));
        if (!_file) {
            throw std::runtime_error("cannot open the client log '" + file + "'");
        }
    }
}

void ClientLog::applied(bool up, const Moment& seen, const Moment& done, const std::string& path) {
    const std::lock_guard<std::mutex> lock(_mutex);
    std::FILE* out = _file ? _file.get() : stderr;
    std::fprintf(out,
                 "applied %s seen_mono_ms=%lld seen_wall_ms=%lld applied_mono_ms=%lld "
                 "applied_wall_ms=%lld path=/%s\n",
                 up ? "up" : "down", static_cast<long long>(seen.monotonicMs),
                 static_cast<long long>(seen.wallMs), static_cast<long long>(done.monotonicMs),
                 static_cast<long long>(done.wallMs), path.c_str());
    std::fflush(out);
}

}  // namespace Sim
