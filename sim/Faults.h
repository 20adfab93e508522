// Faults that tests arm through the control interface, and the request log.
#pragma once

#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "sim/DropboxJson.h"

namespace Sim {

struct Fault {
    int count = 1;
    int status = 0;  // 0: answer normally after the stall
    std::string body;
    std::string contentType = "application/json";
    int stallMs = 0;
    bool drop = false;           // close the connection without a complete answer
    int retryAfterSeconds = -1;  // the Retry-After header; -1: 1 s on a 429, none otherwise
};

class FaultTable {
  public:
    void arm(const std::string& route, const Fault& fault);
    // The fault for this request, when one is armed for the route.
    std::optional<Fault> take(const std::string& route);
    // The routes with a fault still armed, each with the requests it will still meet.
    std::map<std::string, int> armed() const;

  private:
    mutable std::mutex _mutex;
    std::map<std::string, Fault> _faults;
};

// The newest requests, at most `limit` of them, each with at most the first kBodyLimit bytes
// of its "body" (its "body_size" keeps the full length): a long run, a flood or large bodies
// cannot grow it without bound.
class RequestLog {
  public:
    static constexpr std::size_t kDefaultLimit = 10000;
    static constexpr std::size_t kBodyLimit = std::size_t{64} * 1024;
    explicit RequestLog(std::size_t limit = kDefaultLimit) : _limit(limit) {}
    // Cuts a longer "body" to its first kBodyLimit bytes, ending on a whole UTF-8 character.
    void add(Json entry);
    Json entries() const;
    void clear();

  private:
    std::size_t _limit;
    mutable std::mutex _mutex;
    std::deque<Json> _entries;
};

}  // namespace Sim
