#include "sim/ClientLog.h"

#include <cstdio>
#include <ctime>
#include <stdexcept>

namespace Sim {

namespace {

std::int64_t Milliseconds(clockid_t clock) {
    timespec now{};
    ::clock_gettime(clock, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// A path fit for one log line: control bytes and backslashes as \xNN, so a file name cannot
// start a line of its own or reach a terminal as an escape sequence.
std::string Escaped(const std::string& path) {
    std::string out;
    for (const char c : path) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F || c == '\\') {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\x%02x", byte);
            out += escape;
        } else {
            out += c;
        }
    }
    return out;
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
    const int written =
        std::fprintf(out,
                     "applied %s seen_mono_ms=%lld seen_wall_ms=%lld applied_mono_ms=%lld "
                     "applied_wall_ms=%lld path=/%s\n",
                     up ? "up" : "down", static_cast<long long>(seen.monotonicMs),
                     static_cast<long long>(seen.wallMs), static_cast<long long>(done.monotonicMs),
                     static_cast<long long>(done.wallMs), Escaped(path).c_str());
    if ((written < 0 || std::fflush(out) != 0) && !_failureSaid) {
        // Said once on standard error: a benchmark reading the log would miss lines.
        _failureSaid = true;
        std::fprintf(stderr, "dropbox-sim: the client log cannot be written\n");
    }
}

}  // namespace Sim
