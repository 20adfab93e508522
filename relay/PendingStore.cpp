/*
 * Reads the system clock as Unix milliseconds, the Millis that stores compare entry times with.
 */
#include "relay/PendingStore.h"

#include <chrono>

namespace Relay {

Millis NowMillis() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace Relay
