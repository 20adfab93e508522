// Makes the store the options ask for.
#pragma once

#include <memory>

#include "relay/PendingStore.h"
#include "relay/RelayLog.h"
#include "relay/RelayOptions.h"

namespace Relay {

// Throws std::runtime_error when the store cannot be opened or reached.
std::unique_ptr<PendingStore> OpenStore(const RelayOptions& options, RelayLog& log);

}  // namespace Relay
