#include "relay/SqliteStore.h"

#include <stdexcept>

namespace Relay {

namespace {

// Resets a statement and its bindings on every way out of a call that used it.
class StatementUse {
  public:
    explicit StatementUse(sqlite3_stmt* statement) : _statement(statement) {}
    ~StatementUse() {
        sqlite3_reset(_statement);
        sqlite3_clear_bindings(_statement);
    }
    StatementUse(const StatementUse&) = delete;
    StatementUse& operator=(const StatementUse&) = delete;
    sqlite3_stmt* get() const { return _statement; }

  private:
    sqlite3_stmt* _statement;
};

void BindText(sqlite3_stmt* statement, int index, const std::string& text) {
    sqlite3_bind_text(statement, index, text.data(), static_cast<int>(text.size()),
                      SQLITE_TRANSIENT);
}

std::string ColumnText(sqlite3_stmt* statement, int column) {
    const auto* text = static_cast<const char*>(sqlite3_column_blob(statement, column));
    return text == nullptr
               ? std::string()
               : std::string(text,
                             static_cast<std::size_t>(sqlite3_column_bytes(statement, column)));
}

}  // namespace

SqliteStore::SqliteStore(const std::string& path, std::size_t capacity) : _capacity(capacity) {
    sqlite3* db = nullptr;
    const int opened =
        sqlite3_open_v2(path.c_str(), &db,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    _db.reset(db);  // sqlite3_open_v2 hands out a handle to close even when it fails
    if (opened != SQLITE_OK) {
        fail("cannot open the database '" + path + "'");
    }
    sqlite3_busy_timeout(_db.get(), 5000);
    execute("PRAGMA journal_mode=WAL");
    // With the write-ahead log, NORMAL loses no committed entry on a crash of the process,
    // only on a power loss, and saves an fsync per lookup.
    execute("PRAGMA synchronous=NORMAL");
    execute(
        "CREATE TABLE IF NOT EXISTS pending ("
        " id TEXT PRIMARY KEY NOT NULL,"
        " kind INTEGER NOT NULL,"
        " value BLOB NOT NULL,"
        " expires_at INTEGER NOT NULL,"
        " keep_until INTEGER NOT NULL) WITHOUT ROWID");
    execute("CREATE INDEX IF NOT EXISTS pending_keep_until ON pending(keep_until)");
    _replace = prepare(
        "INSERT OR REPLACE INTO pending (id, kind, value, expires_at, keep_until)"
        " VALUES (?1, ?2, ?3, ?4, ?5)");
    _take =
        prepare("DELETE FROM pending WHERE id = ?1 RETURNING kind, value, expires_at, keep_until");
    _sweep = prepare("DELETE FROM pending WHERE keep_until < ?1");
    _count = prepare("SELECT count(*) FROM pending");
    _countLive = prepare("SELECT count(*) FROM pending WHERE keep_until >= ?1");
    _exists = prepare("SELECT keep_until >= ?2 FROM pending WHERE id = ?1");
}

PutOutcome SqliteStore::put(const std::string& id, const PendingEntry& entry, bool replace,
                            Millis now) {
    const std::lock_guard<std::mutex> lock(_mutex);
    execute("BEGIN IMMEDIATE");
    try {
        bool liveEntry = false;
        {
            const StatementUse exists(_exists.get());
            BindText(exists.get(), 1, id);
            sqlite3_bind_int64(exists.get(), 2, now);
            liveEntry = sqlite3_step(exists.get()) == SQLITE_ROW &&
                        sqlite3_column_int(exists.get(), 0) != 0;
        }
        PutOutcome outcome = PutOutcome::Stored;
        if (liveEntry && !replace) {
            outcome = PutOutcome::Kept;
        } else if (!liveEntry && countLive(now) >= _capacity) {
            outcome = PutOutcome::Full;
        } else {
            const StatementUse write(_replace.get());
            BindText(write.get(), 1, id);
            sqlite3_bind_int(write.get(), 2, static_cast<int>(entry.kind));
            sqlite3_bind_blob(write.get(), 3, entry.value.data(),
                              static_cast<int>(entry.value.size()), SQLITE_TRANSIENT);
            sqlite3_bind_int64(write.get(), 4, entry.expiresAt);
            sqlite3_bind_int64(write.get(), 5, entry.keepUntil);
            if (sqlite3_step(write.get()) != SQLITE_DONE) {
                fail("cannot store an entry");
            }
        }
        execute("COMMIT");
        return outcome;
    } catch (...) {
        sqlite3_exec(_db.get(), "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
}

std::optional<PendingEntry> SqliteStore::take(const std::string& id, Millis now) {
    const std::lock_guard<std::mutex> lock(_mutex);
    const StatementUse take(_take.get());
    BindText(take.get(), 1, id);
    const int step = sqlite3_step(take.get());
    if (step == SQLITE_DONE) {
        return std::nullopt;
    }
    if (step != SQLITE_ROW) {
        fail("cannot look up an entry");
    }
    PendingEntry entry;
    entry.kind = static_cast<EntryKind>(sqlite3_column_int(take.get(), 0));
    entry.value = ColumnText(take.get(), 1);
    entry.expiresAt = sqlite3_column_int64(take.get(), 2);
    entry.keepUntil = sqlite3_column_int64(take.get(), 3);
    // The statement's changes are committed only once it has run to its end.
    if (sqlite3_step(take.get()) != SQLITE_DONE) {
        fail("cannot remove an entry");
    }
    if (entry.keepUntil < now) {
        return std::nullopt;
    }
    return entry;
}

std::size_t SqliteStore::sweep(Millis now) {
    const std::lock_guard<std::mutex> lock(_mutex);
    return sweepLocked(now);
}

std::size_t SqliteStore::sweepLocked(Millis now) {
    const StatementUse sweep(_sweep.get());
    sqlite3_bind_int64(sweep.get(), 1, now);
    if (sqlite3_step(sweep.get()) != SQLITE_DONE) {
        fail("cannot sweep expired entries");
    }
    return static_cast<std::size_t>(sqlite3_changes(_db.get()));
}

std::size_t SqliteStore::size() {
    const std::lock_guard<std::mutex> lock(_mutex);
    const StatementUse count(_count.get());
    if (sqlite3_step(count.get()) != SQLITE_ROW) {
        fail("cannot count entries");
    }
    return static_cast<std::size_t>(sqlite3_column_int64(count.get(), 0));
}

std::size_t SqliteStore::countLive(Millis now) {
    const StatementUse count(_countLive.get());
    sqlite3_bind_int64(count.get(), 1, now);
    if (sqlite3_step(count.get()) != SQLITE_ROW) {
        fail("cannot count entries");
    }
    return static_cast<std::size_t>(sqlite3_column_int64(count.get(), 0));
}

SqliteStore::Statement SqliteStore::prepare(const char* sql) const {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v3(_db.get(), sql, -1, SQLITE_PREPARE_PERSISTENT, &statement, nullptr) !=
        SQLITE_OK) {
        fail("cannot prepare a statement");
    }
    return Statement(statement);
}

void SqliteStore::execute(const char* sql) const {
    if (sqlite3_exec(_db.get(), sql, nullptr, nullptr, nullptr) != SQLITE_OK) {
        fail(std::string("cannot run ") + sql);
    }
}

void SqliteStore::fail(const std::string& what) const {
    throw std::runtime_error("SQLite: " + what + ": " +
                             (_db ? sqlite3_errmsg(_db.get()) : "out of memory"));
}

}  // namespace Relay
