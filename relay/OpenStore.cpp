#include "relay/OpenStore.h"

#include <stdexcept>

#include "relay/SqliteStore.h"

namespace Relay {

std::unique_ptr<PendingStore> OpenStore(const RelayOptions& options) {
    const auto capacity = static_cast<std::size_t>(options.maxPending);
    if (options.store == StoreKind::Sqlite) {
        return std::make_unique<SqliteStore>(options.database, capacity);
    }
    throw std::runtime_error("the Redis store is not available in this build");
}

}  // namespace Relay
