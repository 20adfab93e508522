// The relay's pending entries in one SQLite file (write-ahead log, so lookups do not block
// behind a writer and the entries survive a restart). One connection, used under a lock.
// Deleted rows are overwritten (secure_delete) and the log is checkpointed at each sweep, so
// a token handed out does not stay readable in the file.
#pragma once

#include <sqlite3.h>
#include <sys/types.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "relay/PendingStore.h"

namespace Relay {

class SqliteStore : public PendingStore {
  public:
    using Notice = std::function<void(const std::string&)>;

    // Opens or creates the file; throws std::runtime_error when it cannot. notice hears of a
    // database file that was deleted or replaced under the relay (and recreated).
    SqliteStore(std::string path, std::size_t capacity, Notice notice = {});

    Room roomForToken(const std::string& id, Millis now) override;
    PutOutcome put(const std::string& id, const PendingEntry& entry, Millis now) override;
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
    // Rows kept now, tokens and notes apart; counted once at opening and then followed, so
    // the caps cost no scan.
    struct Counts {
        std::size_t tokens = 0;
        std::size_t notes = 0;
        std::size_t& of(EntryKind kind) { return IsNote(kind) ? notes : tokens; }
    };

    void open();
    void close();
    void recount();
    // Recreates the file, with the entries this connection still holds, when it was deleted
    // or replaced since it was opened.
    void keepFile();
    Statement prepare(const char* sql) const;
    void execute(const char* sql) const;
    [[noreturn]] void fail(const std::string& what) const;
    // The kind of the live entry under the id, if there is one.
    std::optional<EntryKind> liveKind(const std::string& id, Millis now);
    std::size_t sweepLocked(Millis now);

    std::mutex _mutex;
    std::string _path;
    std::size_t _capacity;
    Notice _notice;
    dev_t _device = 0;
    ino_t _inode = 0;
    Counts _counts;
    std::unique_ptr<sqlite3, CloseDatabase> _db;
    // Declared after _db: finalised before the connection closes.
    Statement _replace;
    Statement _take;
    Statement _sweep;
    Statement _blank;
    Statement _count;
    Statement _live;
};

}  // namespace Relay
