// Where the relay keeps what an authorisation produced until the program looks it up: one
// entry per authorisation id, taken at most once. SQLite and Redis implement it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace Relay {

// Unix time in milliseconds; passed in so that expiry does not depend on a hidden clock.
using Millis = std::int64_t;

enum class EntryKind : int {
    Token = 0,     // value: the access token
    Declined = 1,  // value: Dropbox's description of the refusal
    Failed = 2,    // value: why no token could be had
};

struct PendingEntry {
    EntryKind kind = EntryKind::Token;
    std::string value;
    Millis expiresAt = 0;  // a lookup after this answers "expired"
    Millis keepUntil = 0;  // the store may drop the entry after this
};

enum class PutOutcome {
    Stored,
    Kept,  // an entry was there already and replacing was not asked for
    Full,  // the cap on pending entries is reached
};

class PendingStore {
  public:
    virtual ~PendingStore() = default;

    // Keeps the entry under the id. Entries past their keepUntil do not count towards the cap.
    virtual PutOutcome put(const std::string& id, const PendingEntry& entry, bool replace,
                           Millis now) = 0;
    // Returns the entry and removes it in one step, so two lookups can never both get it.
    // Entries past their keepUntil are gone.
    virtual std::optional<PendingEntry> take(const std::string& id, Millis now) = 0;
    // Drops entries past their keepUntil; returns how many.
    virtual std::size_t sweep(Millis now) = 0;
    // Entries kept now, including expired ones not yet swept.
    virtual std::size_t size() = 0;
};

// The current Unix time in milliseconds.
Millis NowMillis();

}  // namespace Relay
