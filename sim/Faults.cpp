/*
 * FaultTable holds at most one armed fault per route, each with the number of requests it will
 * still meet. take hands out a copy and counts it down, erasing it at zero. RequestLog is a
 * bounded deque of entries whose string bodies are cut to kBodyLimit. Every method of both classes
 * locks its object's mutex, so route threads and control calls can share them.
 */
#include "sim/Faults.h"

namespace Sim {

void FaultTable::arm(const std::string& route, const Fault& fault) {
    const std::lock_guard<std::mutex> lock(_mutex);
    // Arming a route again replaces its fault and its count instead of adding to them.
    if (fault.count > 0) {
        _faults[route] = fault;
    } else {
        _faults.erase(route);
    }
}

std::optional<Fault> FaultTable::take(const std::string& route) {
    const std::lock_guard<std::mutex> lock(_mutex);
    const auto it = _faults.find(route);
    if (it == _faults.end()) {
        return std::nullopt;
    }
    // Copied before the countdown, so the caller sees the count as it stood. With count 2, the
    // first take returns 2 and leaves 1; the second returns 1 and erases the fault.
    Fault fault = it->second;
    if (--it->second.count <= 0) {
        _faults.erase(it);
    }
    return fault;
}

std::map<std::string, int> FaultTable::armed() const {
    const std::lock_guard<std::mutex> lock(_mutex);
    std::map<std::string, int> counts;
    for (const auto& [route, fault] : _faults) {
        counts[route] = fault.count;
    }
    return counts;
}

void RequestLog::add(Json entry) {
    const auto body = entry.find("body");
    if (body != entry.end() && body->is_string()) {
        auto& text = body->get_ref<std::string&>();
        if (text.size() > kBodyLimit) {
            // text[cut] is in range because the body is longer than kBodyLimit. If the limit falls
            // inside a 3-byte character, cut backs up to its lead byte and drops the whole
            // character.
            std::size_t cut = kBodyLimit;
            // Back over the continuation bytes of a character that the limit splits.
            while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) {
                --cut;
            }
            text.resize(cut);
            text.shrink_to_fit();
        }
    }
    // Cutting touches only this entry, so it runs before the lock and keeps the lock short.
    const std::lock_guard<std::mutex> lock(_mutex);
    _entries.push_back(std::move(entry));
    // Drops the oldest entries until at most _limit remain.
    while (_entries.size() > _limit) {
        _entries.pop_front();
    }
}

Json RequestLog::entries() const {
    const std::lock_guard<std::mutex> lock(_mutex);
    Json list = Json::array();
    for (const Json& entry : _entries) {
        list.push_back(entry);
    }
    return list;
}

void RequestLog::clear() {
    const std::lock_guard<std::mutex> lock(_mutex);
    _entries.clear();
}

}  // namespace Sim
