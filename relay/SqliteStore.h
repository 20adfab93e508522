// The relay's pending entries in one SQLite file (write-ahead log, so lookups do not block
// behind a writer and the entries survive a restart). One connection, used under a lock.
#pragma once

#include <sqlite3.h>

#include <memory>
#include <mutex>
#include <string>

#include "relay/PendingStore.h"

namespace Relay {

class SqliteStore : public PendingStore {
  public:
    // Opens or creates the file; throws std::runtime_error when it cannot.
    SqliteStore(const std::string& path, std::size_t capacity);

    PutOutcome put(const std::string& id, const PendingEntry& entry, bool replace,
                   Millis now) override;
    std::optional<PendingEntry> take(const std::string& id, Millis now) override;
    std::size_t sweep(Millis now) override;
    std::size_t size() override;

  private:
    struct CloseDatabase {
        void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
    };
    struct FinalizeStatement {
        void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
    };
    using Statement = std::unique_ptr<sqlite3_stmt, FinalizeStatement>;

    Statement prepare(const char* sql) const;
    void execute(const char* sql) const;
    [[noreturn]] void fail(const std::string& what) const;
    std::size_t countLive(Millis now);
    std::size_t sweepLocked(Millis now);

    std::mutex _mutex;
    std::unique_ptr<sqlite3, CloseDatabase> _db;
    std::size_t _capacity;
    // Declared after _db: finalised before the connection closes.
    Statement _replace;
    Statement _take;
    Statement _sweep;
    Statement _count;
    Statement _countLive;
    Statement _exists;
};

}  // namespace Relay
