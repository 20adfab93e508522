/*
 * Keeps pending entries, each an id with a kind, a value and two times, in one SQLite table, and
 * tracks per-kind counts in memory so capacity checks need no query. Every public method takes
 * _mutex and first calls keepFile(), which rebuilds the store when the file at the path is no
 * longer the one the connection holds. Statements are prepared once in open() and reused through
 * StatementUse; liveKind() and sweepLocked() expect the caller to hold the lock. Errors throw
 * std::runtime_error through fail().
 */
#include "relay/SqliteStore.h"

#include <sys/stat.h>

#include <cstdio>
#include <stdexcept>

namespace Relay {

namespace {

// Resets a statement and its bindings on every way out of a call that used it.
class StatementUse {
  public:
    explicit StatementUse(sqlite3_stmt* statement) : _statement(statement) {}
    // Reset alone keeps the bound values; clearing them sets every parameter back to NULL so no id
    // or value lingers in the statement.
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

// SQLITE_TRANSIENT makes SQLite copy the text, so the string may go away after the call.
void BindText(sqlite3_stmt* statement, int index, const std::string& text) {
    sqlite3_bind_text(statement, index, text.data(), static_cast<int>(text.size()),
                      SQLITE_TRANSIENT);
}

// Read as a blob so the value keeps any zero bytes; SQLite gives a null pointer for a zero-length
// blob, which becomes an empty string.
std::string ColumnText(sqlite3_stmt* statement, int column) {
    const auto* text = static_cast<const char*>(sqlite3_column_blob(statement, column));
    return text == nullptr
               ? std::string()
               : std::string(text,
                             static_cast<std::size_t>(sqlite3_column_bytes(statement, column)));
}

// The stored integer is cast to EntryKind as it stands.
EntryKind KindOf(sqlite3_stmt* statement, int column) {
    return static_cast<EntryKind>(sqlite3_column_int(statement, column));
}

}  // namespace

SqliteStore::SqliteStore(std::string path, std::size_t capacity, Notice notice)
    : _path(std::move(path)), _capacity(capacity), _notice(std::move(notice)) {
    open();
}

void SqliteStore::open() {
    sqlite3* db = nullptr;
    // NOMUTEX leaves the handle without SQLite's own locking; the public methods serialize calls
    // with _mutex.
    const int opened =
        sqlite3_open_v2(_path.c_str(), &db,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    _db.reset(db);  // sqlite3_open_v2 hands out a handle to close even when it fails
    if (opened != SQLITE_OK) {
        fail("cannot open the database '" + _path + "'");
    }
    // Waits up to 5 s for a lock held by another connection to the file before a statement fails
    // as busy.
    sqlite3_busy_timeout(_db.get(), 5000);
    execute("PRAGMA journal_mode=WAL");
    // With the write-ahead log, NORMAL loses no committed entry on a crash of the process,
    // only on a power loss, and saves an fsync per lookup.
    execute("PRAGMA synchronous=NORMAL");
    // secure_delete makes SQLite overwrite deleted content with zeros.
    execute("PRAGMA secure_delete=ON");
    execute(
        "CREATE TABLE IF NOT EXISTS pending ("
        " id TEXT PRIMARY KEY NOT NULL,"
        " kind INTEGER NOT NULL,"
        " value BLOB NOT NULL,"
        " expires_at INTEGER NOT NULL,"
        " keep_until INTEGER NOT NULL) WITHOUT ROWID");
    execute("CREATE INDEX IF NOT EXISTS pending_keep_until ON pending(keep_until)");
    execute("CREATE INDEX IF NOT EXISTS pending_expires_at ON pending(expires_at)");
    _replace = prepare(
        "INSERT OR REPLACE INTO pending (id, kind, value, expires_at, keep_until)"
        " VALUES (?1, ?2, ?3, ?4, ?5)");
    _take =
        prepare("DELETE FROM pending WHERE id = ?1 RETURNING kind, value, expires_at, keep_until");
    _sweep = prepare("DELETE FROM pending WHERE keep_until < ?1 RETURNING kind");
    // Expired values are emptied while their rows stay until keep_until passes; value != x'' skips
    // rows already blank.
    _blank = prepare("UPDATE pending SET value = x'' WHERE expires_at < ?1 AND value != x''");
    _count = prepare("SELECT kind, count(*) FROM pending GROUP BY kind");
    // Live means keep_until not yet passed, whatever expires_at says.
    _live = prepare("SELECT kind FROM pending WHERE id = ?1 AND keep_until >= ?2");

    // Counts are rebuilt on each open, and the file's device and inode recorded for keepFile() to
    // compare with.
    recount();
    struct stat identity {};
    if (::stat(_path.c_str(), &identity) != 0) {
        fail("cannot see the database '" + _path + "'");
    }
    _device = identity.st_dev;
    _inode = identity.st_ino;
}

void SqliteStore::recount() {
    // Zeroed first so rows are not counted twice on a reopen or after a rollback.
    _counts = {};
    const StatementUse count(_count.get());
    int step = 0;
    while ((step = sqlite3_step(count.get())) == SQLITE_ROW) {
        _counts.of(KindOf(count.get(), 0)) +=
            static_cast<std::size_t>(sqlite3_column_int64(count.get(), 1));
    }
    if (step != SQLITE_DONE) {
        fail("cannot count entries");
    }
}

// Statements go first, before the database handle they were prepared on.
void SqliteStore::close() {
    _replace.reset();
    _take.reset();
    _sweep.reset();
    _blank.reset();
    _count.reset();
    _live.reset();
    _db.reset();
}

// Compares the path's current device and inode with those recorded at open; a stat failure, as
// when the file was deleted, counts as a change.
void SqliteStore::keepFile() {
    struct stat identity {};
    if (::stat(_path.c_str(), &identity) == 0 && identity.st_dev == _device &&
        identity.st_ino == _inode) {
        return;
    }
    // The connection still reads the old file: its entries are copied into a new one, which
    // takes the old one's place once the connection (and its log) is closed.
    const std::string copy = _path + ".recreated";
    // A leftover copy is removed, since VACUUM INTO needs a target that does not exist or is
    // empty.
    std::remove(copy.c_str());
    {
        const Statement vacuum = prepare("VACUUM INTO ?1");
        BindText(vacuum.get(), 1, copy);
        if (sqlite3_step(vacuum.get()) != SQLITE_DONE) {
            fail("cannot copy the pending entries of the deleted database '" + _path + "'");
        }
    }
    const std::size_t entries = _counts.tokens + _counts.notes;
    close();
    // A failed rename leaves the store closed, with the copy beside the path.
    if (std::rename(copy.c_str(), _path.c_str()) != 0) {
        throw std::runtime_error("SQLite: cannot recreate the database '" + _path + "'");
    }
    open();
    if (_notice) {
        _notice("the database '" + _path +
                "' was deleted or replaced while the relay ran: recreated with its " +
                std::to_string(entries) + " pending entries");
    }
}

// Gives the kind of an entry still within its keep time, or nothing when there is none.
std::optional<EntryKind> SqliteStore::liveKind(const std::string& id, Millis now) {
    const StatementUse live(_live.get());
    BindText(live.get(), 1, id);
    sqlite3_bind_int64(live.get(), 2, now);
    const int step = sqlite3_step(live.get());
    if (step == SQLITE_ROW) {
        return KindOf(live.get(), 0);
    }
    if (step != SQLITE_DONE) {
        fail("cannot look up an entry");
    }
    return std::nullopt;
}

Room SqliteStore::roomForToken(const std::string& id, Millis now) {
    const std::lock_guard<std::mutex> lock(_mutex);
    keepFile();
    const std::optional<EntryKind> kind = liveKind(id, now);
    if (kind == EntryKind::Token) {
        return Room::TokenWaiting;
    }
    // Expired entries are swept only at capacity; e.g. capacity 100 with 100 tokens, a sweep
    // removing 3 gives Free.
    if (_counts.tokens >= _capacity) {
        sweepLocked(now);
    }
    return _counts.tokens >= _capacity ? Room::Full : Room::Free;
}

PutOutcome SqliteStore::put(const std::string& id, const PendingEntry& entry, Millis now) {
    const std::lock_guard<std::mutex> lock(_mutex);
    keepFile();
    // IMMEDIATE takes the write lock up front, so the live check and the write see the same table.
    execute("BEGIN IMMEDIATE");
    try {
        const std::optional<EntryKind> existing = liveKind(id, now);
        PutOutcome outcome = PutOutcome::Stored;
        // A live token is never replaced and a live note is not replaced by a note, so only a
        // token replaces a live note; a new note gets Full when notes stay at capacity after a
        // sweep.
        if (existing && (*existing == EntryKind::Token || IsNote(entry.kind))) {
            outcome = PutOutcome::Kept;
        } else if (!existing && IsNote(entry.kind) && _counts.notes >= _capacity &&
                   (sweepLocked(now), _counts.notes >= _capacity)) {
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
        // The written entry's count changes only after COMMIT succeeds.
        execute("COMMIT");
        if (outcome == PutOutcome::Stored) {
            // A replaced row was a note, or an entry past its time that still counted.
            if (existing) {
                --_counts.of(*existing);
            }
            ++_counts.of(entry.kind);
        }
        return outcome;
    } catch (...) {
        sqlite3_exec(_db.get(), "ROLLBACK", nullptr, nullptr, nullptr);
        // A sweep inside the transaction may have counted rows that are back now.
        try {
            recount();
        } catch (const std::exception&) {
        }
        throw;
    }
}

std::optional<PendingEntry> SqliteStore::take(const std::string& id, Millis now) {
    const std::lock_guard<std::mutex> lock(_mutex);
    keepFile();
    // The row is deleted whatever its times, so an entry past keep_until is consumed yet reported
    // as absent.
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
    entry.kind = KindOf(take.get(), 0);
    entry.value = ColumnText(take.get(), 1);
    entry.expiresAt = sqlite3_column_int64(take.get(), 2);
    entry.keepUntil = sqlite3_column_int64(take.get(), 3);
    // The statement's changes are committed only once it has run to its end.
    if (sqlite3_step(take.get()) != SQLITE_DONE) {
        fail("cannot remove an entry");
    }
    --_counts.of(entry.kind);
    // Example: keepUntil 1000 with now 1001 gives nullopt, though the row is gone and counted out.
    if (entry.keepUntil < now) {
        return std::nullopt;
    }
    return entry;
}

// Deletes rows past keep_until, blanks values past expires_at, then checkpoints; returns only the
// number deleted.
std::size_t SqliteStore::sweep(Millis now) {
    const std::lock_guard<std::mutex> lock(_mutex);
    keepFile();
    const std::size_t swept = sweepLocked(now);
    {
        const StatementUse blank(_blank.get());
        sqlite3_bind_int64(blank.get(), 1, now);
        if (sqlite3_step(blank.get()) != SQLITE_DONE) {
            fail("cannot blank expired entries");
        }
    }
    // Moves everything into the file, where secure_delete has overwritten what was removed,
    // and empties the log, which still held the removed rows.
    execute("PRAGMA wal_checkpoint(TRUNCATE)");
    return swept;
}

// Each deleted row returns its kind, so that kind's count goes down once per row.
std::size_t SqliteStore::sweepLocked(Millis now) {
    const StatementUse sweep(_sweep.get());
    sqlite3_bind_int64(sweep.get(), 1, now);
    std::size_t swept = 0;
    int step = 0;
    while ((step = sqlite3_step(sweep.get())) == SQLITE_ROW) {
        --_counts.of(KindOf(sweep.get(), 0));
        ++swept;
    }
    if (step != SQLITE_DONE) {
        fail("cannot sweep expired entries");
    }
    return swept;
}

// Answered from the in-memory counts, not by a query.
std::size_t SqliteStore::size() {
    const std::lock_guard<std::mutex> lock(_mutex);
    keepFile();
    return _counts.tokens + _counts.notes;
}

SqliteStore::Statement SqliteStore::prepare(const char* sql) const {
    sqlite3_stmt* statement = nullptr;
    // SQLITE_PREPARE_PERSISTENT tells SQLite the statement will be kept and reused many times.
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

// With no handle there is no SQLite message, and the text given is out of memory.
void SqliteStore::fail(const std::string& what) const {
    throw std::runtime_error("SQLite: " + what + ": " +
                             (_db ? sqlite3_errmsg(_db.get()) : "out of memory"));
}

}  // namespace Relay
