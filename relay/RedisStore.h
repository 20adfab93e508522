// The relay's pending entries in Redis, for several relay instances behind one address.
// Each entry is a string key that Redis itself expires when the entry may be dropped; a
// sorted set of ids by that time counts the entries for the cap (tokens and notes apart). Storing,
// taking and sweeping are Lua scripts, so each is one atomic step however many relays share the
// server.
#pragma once

#include <hiredis/hiredis.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "relay/PendingStore.h"

namespace Relay {

class RedisStore : public PendingStore {
  public:
    // address: HOST:PORT or unix:PATH. Connects once to check the server is there (and new
    // enough); throws std::runtime_error when it is not.
    RedisStore(const std::string& address, std::string prefix, std::size_t capacity);
    ~RedisStore() override;

    Room roomForToken(const std::string& id, Millis now) override;
    PutOutcome put(const std::string& id, const PendingEntry& entry, Millis now) override;
    std::optional<PendingEntry> take(const std::string& id, Millis now) override;
    std::size_t sweep(Millis now) override;
    std::size_t size() override;

  private:
    struct FreeContext {
        void operator()(redisContext* context) const { redisFree(context); }
    };
    struct FreeReply {
        void operator()(redisReply* reply) const { freeReplyObject(reply); }
    };
    using Context = std::unique_ptr<redisContext, FreeContext>;
    using Reply = std::unique_ptr<redisReply, FreeReply>;

    Context connect() const;
    // Runs a command on a pooled connection; a connection that failed is dropped, not reused,
    // and a pooled one found closed is replaced by a new one once.
    Reply command(const std::vector<std::string>& arguments);
    // Runs one of the scripts by its digest, loading it first when the server lacks it.
    Reply script(const std::string& body, const std::string& digest,
                 const std::vector<std::string>& keys, const std::vector<std::string>& values);
    std::string entryKey(const std::string& id) const { return _prefix + "entry:" + id; }
    std::string indexKey() const { return _prefix + "index"; }
    std::string noteIndexKey() const { return _prefix + "notes"; }
    // Tokens by their expiry, for the sweep to blank them.
    std::string expiryIndexKey() const { return _prefix + "expiry"; }

    std::string _host;
    int _port = 0;
    std::string _socketPath;
    std::string _prefix;
    std::size_t _capacity;
    std::string _putDigest;
    std::string _roomDigest;
    std::string _takeDigest;
    std::string _sweepDigest;
    std::mutex _poolMutex;
    std::vector<Context> _pool;
};

}  // namespace Relay
