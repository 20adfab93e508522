/*
 * Writes each line to standard error under a mutex and flushes it at once, so lines from this
 * log's threads do not interleave.
 */
#include "relay/RelayLog.h"

#include <cstdio>

namespace Relay {

void RelayLog::line(const std::string& text) {
    const std::lock_guard<std::mutex> lock(_mutex);
    std::fprintf(stderr, "velmora-relay: %s\n", text.c_str());
    std::fflush(stderr);
}

}  // namespace Relay
