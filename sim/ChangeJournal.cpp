/*
 * Keeps a bounded deque of changes with increasing sequence numbers under one mutex. record
 * appends and trims, moving _floor to the sequence number of each entry it drops, and notifies the
 * condition variable that waitFor sleeps on. since and waitFor both scan from the newest end and
 * stop at the first entry at or below the asked sequence number.
 */
#include "sim/ChangeJournal.h"

namespace Sim {

std::uint64_t ChangeJournal::record(ChangeKind kind, const std::string& pathDisplay) {
    std::function<void()> listener;
    std::uint64_t seq = 0;
    {
        const std::lock_guard<std::mutex> lock(_mutex);
        seq = ++_latest;
        _changes.push_back({seq, kind, pathDisplay});
        // Example: with limit 2 and changes 1, 2 and 3, dropping 1 sets _floor to 1, and a cursor
        // at 1 can still be served because 2 and 3 remain.
        while (_changes.size() > _limit) {
            _floor = _changes.front().seq;
            _changes.pop_front();
        }
        // The listener is copied under the lock and called after it is released, so it may call
        // back into the journal without deadlock.
        listener = _listener;
    }
    _changed.notify_all();
    if (listener) {
        listener();
    }
    return seq;
}

std::uint64_t ChangeJournal::latest() const {
    const std::lock_guard<std::mutex> lock(_mutex);
    return _latest;
}

bool ChangeJournal::canServe(std::uint64_t seq) const {
    const std::lock_guard<std::mutex> lock(_mutex);
    return seq >= _floor && seq <= _latest;
}

std::vector<Change> ChangeJournal::since(std::uint64_t seq) const {
    const std::lock_guard<std::mutex> lock(_mutex);
    std::vector<Change> changes;
    for (auto it = _changes.rbegin(); it != _changes.rend() && it->seq > seq; ++it) {
        changes.push_back(*it);
    }
    // Collected newest first, then reversed so the result is oldest first.
    return {changes.rbegin(), changes.rend()};
}

void ChangeJournal::trim() {
    const std::lock_guard<std::mutex> lock(_mutex);
    _changes.clear();
    // Everything kept is dropped and _floor moves to the newest number, so only a cursor at
    // _latest stays servable.
    _floor = _latest;
}

bool ChangeJournal::waitFor(std::uint64_t seq, const std::function<bool(const Change&)>& matches,
                            std::chrono::steady_clock::time_point deadline) {
    std::unique_lock<std::mutex> lock(_mutex);
    std::uint64_t checked = seq;
    for (;;) {
        for (auto it = _changes.rbegin(); it != _changes.rend() && it->seq > checked; ++it) {
            if (matches(*it)) {
                return true;
            }
        }
        // Remembers the newest number already scanned, so a wake that comes with the deadline
        // still checks entries recorded meanwhile; a timeout with nothing new returns false.
        checked = _latest;
        if (_shutdown || (_changed.wait_until(lock, deadline) == std::cv_status::timeout &&
                          _latest == checked)) {
            return false;
        }
    }
}

void ChangeJournal::shutdown() {
    {
        const std::lock_guard<std::mutex> lock(_mutex);
        _shutdown = true;
    }
    _changed.notify_all();
}

void ChangeJournal::setListener(std::function<void()> listener) {
    const std::lock_guard<std::mutex> lock(_mutex);
    _listener = std::move(listener);
}

bool IsUnder(const std::string& pathLower, const std::string& folderLower, bool recursive) {
    if (pathLower.size() <= folderLower.size() ||
        pathLower.compare(0, folderLower.size(), folderLower) != 0 ||
        pathLower[folderLower.size()] != '/') {
        return false;
    }
    // Example: with folder "" (the root), "/a" is under it; "/a/b" counts only when recursive,
    // because another slash follows the folder's part.
    return recursive || pathLower.find('/', folderLower.size() + 1) == std::string::npos;
}

}  // namespace Sim
