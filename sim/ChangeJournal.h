// The cloud's change history: every file written, folder made or path deleted gets the next
// sequence number. Cursors name a point in it; list_folder/continue reads what came after
// and longpoll waits for it. Old entries are trimmed, after which cursors from before the
// oldest kept entry can no longer be served.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace Sim {

enum class ChangeKind { File, Folder, Deleted };

struct Change {
    std::uint64_t seq = 0;
    ChangeKind kind = ChangeKind::File;
    std::string pathDisplay;  // API form ("/a/b.txt"), relative to the app folder
};

class ChangeJournal {
  public:
    explicit ChangeJournal(std::size_t limit = kDefaultLimit) : _limit(limit) {}

    static constexpr std::size_t kDefaultLimit = 100000;

    // Adds a change; returns its sequence number. Wakes every waiter and listener.
    std::uint64_t record(ChangeKind kind, const std::string& pathDisplay);
    // The sequence number of the newest change (0 before the first).
    std::uint64_t latest() const;
    // False when changes after `seq` have been trimmed (or `seq` is in the future).
    bool canServe(std::uint64_t seq) const;
    // The changes after `seq`, oldest first.
    std::vector<Change> since(std::uint64_t seq) const;
    // Forgets every change kept so far; older cursors can no longer be served.
    void trim();

    // Blocks until a change after `seq` satisfies `matches` (true), or until `deadline` or
    // shutdown() (false).
    bool waitFor(std::uint64_t seq, const std::function<bool(const Change&)>& matches,
                 std::chrono::steady_clock::time_point deadline);
    // Ends every wait, now and later.
    void shutdown();

    // Called (without the journal's lock) after each change; must be quick.
    void setListener(std::function<void()> listener);

  private:
    std::size_t _limit;
    mutable std::mutex _mutex;
    std::condition_variable _changed;
    std::deque<Change> _changes;
    std::uint64_t _latest = 0;
    std::uint64_t _floor = 0;  // changes after this one are all kept
    bool _shutdown = false;
    std::function<void()> _listener;
};

// Whether `pathLower` is `folderLower` or lies below it ("" is the root); with
// recursive false, only the folder's direct entries count.
bool IsUnder(const std::string& pathLower, const std::string& folderLower, bool recursive);

}  // namespace Sim
