// Where the relay keeps what an authorisation produced until the program looks it up: one
// entry per authorisation id, taken at most once. SQLite and Redis implement it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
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

// Declined and failed entries are notes: small, short-lived, and capped apart from tokens.
inline bool IsNote(EntryKind kind) {
    return kind != EntryKind::Token;
}

enum class PutOutcome {
    Stored,
    Kept,  // a live entry was there already and this one may not replace it
    Full,  // the cap on notes is reached
};

enum class Room {
    Free,
    TokenWaiting,  // a token waits under the id already
    Full,          // the cap on tokens is reached
};

class PendingStore {
  public:
    virtual ~PendingStore() = default;

    // Whether a token for the id could be kept now. Asked before a code is exchanged, so a
    // full store turns the person away while the code is still good.
    virtual Room roomForToken(const std::string& id, Millis now) = 0;
    // Keeps the entry under the id. A waiting token is never replaced; a note replaces
    // nothing live, and a token replaces a note. Tokens are not capped here (their room was
    // asked for before the exchange, so only the exchanges in flight can go past the cap);
    // notes have a cap of their own, the same number, so they can never crowd out tokens.
    // Entries past their keepUntil do not count towards either cap.
    virtual PutOutcome put(const std::string& id, const PendingEntry& entry, Millis now) = 0;
    // Returns the entry and removes it in one step, so two lookups can never both get it.
    // Entries past their keepUntil are gone.
    virtual std::optional<PendingEntry> take(const std::string& id, Millis now) = 0;
    // Drops entries past their keepUntil and keeps only a marker (no value) of those past
    // their expiry; returns how many were dropped.
    virtual std::size_t sweep(Millis now) = 0;
    // Entries kept now, including expired ones not yet swept.
    virtual std::size_t size() = 0;
};

// The current Unix time in milliseconds.
Millis NowMillis();

// Where a user of the store reads the time; NowMillis in the service, a hand-moved clock in
// tests.
using Clock = std::function<Millis()>;

}  // namespace Relay
