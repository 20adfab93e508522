/*
 * Builds the pending store the options name: SQLite, whose messages go to the log (held by
 * reference, so the log must outlive the store), or else Redis; maxPending becomes the capacity.
 */
#include "relay/OpenStore.h"

#include "relay/RedisStore.h"
#include "relay/SqliteStore.h"

namespace Relay {

std::unique_ptr<PendingStore> OpenStore(const RelayOptions& options, RelayLog& log) {
    const auto capacity = static_cast<std::size_t>(options.maxPending);
    if (options.store == StoreKind::Sqlite) {
        return std::make_unique<SqliteStore>(options.database, capacity,
                                             [&log](const std::string& text) { log.line(text); });
    }
    return std::make_unique<RedisStore>(options.redis, options.redisPrefix, capacity);
}

}  // namespace Relay
