#include "relay/RedisStore.h"

#include <openssl/sha.h>

#include <charconv>
#include <stdexcept>

namespace Relay {

namespace {

// KEYS: the entry, the index. ARGV: id, value, keepUntil, now, capacity, replace.
// Entries past their time leave the index first, so they never count towards the cap.
const std::string kPutScript = R"lua(
redis.call('ZREMRANGEBYSCORE', KEYS[2], '-inf', '(' .. ARGV[4])
local present = redis.call('EXISTS', KEYS[1]) == 1
if present and ARGV[6] ~= '1' then return 'kept' end
if not present and redis.call('ZCARD', KEYS[2]) >= tonumber(ARGV[5]) then return 'full' end
redis.call('SET', KEYS[1], ARGV[2], 'PXAT', ARGV[3])
redis.call('ZADD', KEYS[2], ARGV[3], ARGV[1])
return 'stored'
)lua";

// KEYS: the entry, the index. ARGV: id.
const std::string kTakeScript = R"lua(
local value = redis.call('GETDEL', KEYS[1])
if value then redis.call('ZREM', KEYS[2], ARGV[1]) end
return value
)lua";

// KEYS: the index. ARGV: now, the entry key prefix.
const std::string kSweepScript = R"lua(
local ids = redis.call('ZRANGEBYSCORE', KEYS[1], '-inf', '(' .. ARGV[1])
for _, id in ipairs(ids) do redis.call('DEL', ARGV[2] .. id) end
redis.call('ZREMRANGEBYSCORE', KEYS[1], '-inf', '(' .. ARGV[1])
return #ids
)lua";

std::string Sha1Hex(const std::string& text) {
    unsigned char digest[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    for (const unsigned char byte : digest) {
        hex += kHex[byte >> 4];
        hex += kHex[byte & 0xF];
    }
    return hex;
}

// An entry as one string: kind, expiry and keep time, then the value as it is.
std::string Encode(const PendingEntry& entry) {
    return std::to_string(static_cast<int>(entry.kind)) + ":" + std::to_string(entry.expiresAt) +
           ":" + std::to_string(entry.keepUntil) + ":" + entry.value;
}

std::optional<PendingEntry> Decode(const std::string& text) {
    PendingEntry entry;
    int kind = 0;
    const char* position = text.data();
    const char* const end = text.data() + text.size();
    auto number = [&](auto& out) {
        const auto [next, error] = std::from_chars(position, end, out);
        if (error != std::errc() || next == end || *next != ':') {
            return false;
        }
        position = next + 1;
        return true;
    };
    if (!number(kind) || !number(entry.expiresAt) || !number(entry.keepUntil) || kind < 0 ||
        kind > 2) {
        return std::nullopt;
    }
    entry.kind = static_cast<EntryKind>(kind);
    entry.value.assign(position, end);
    return entry;
}

}  // namespace

RedisStore::RedisStore(const std::string& address, std::string prefix, std::size_t capacity)
    : _prefix(std::move(prefix)),
      _capacity(capacity),
      _putDigest(Sha1Hex(kPutScript)),
      _takeDigest(Sha1Hex(kTakeScript)),
      _sweepDigest(Sha1Hex(kSweepScript)) {
    if (address.rfind("unix:", 0) == 0) {
        _socketPath = address.substr(5);
    } else {
        const auto colon = address.rfind(':');
        _host = address.substr(0, colon);
        const std::string port = colon == std::string::npos ? "6379" : address.substr(colon + 1);
        const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), _port);
        if (_host.empty() || error != std::errc() || end != port.data() + port.size()) {
            throw std::runtime_error("bad Redis address '" + address +
                                     "': use HOST:PORT or unix:PATH");
        }
    }
    // GETDEL and SET ... PXAT came with Redis 6.2.
    const Reply version = command({"COMMAND", "INFO", "GETDEL"});
    if (version->type != REDIS_REPLY_ARRAY || version->elements == 0 ||
        version->element[0]->type != REDIS_REPLY_ARRAY) {
        throw std::runtime_error("the Redis server at " + address + " is too old (6.2 needed)");
    }
}

RedisStore::~RedisStore() = default;

RedisStore::Context RedisStore::connect() const {
    const timeval timeout{2, 0};
    Context context(_socketPath.empty()
                        ? redisConnectWithTimeout(_host.c_str(), _port, timeout)
                        : redisConnectUnixWithTimeout(_socketPath.c_str(), timeout));
    if (!context) {
        throw std::runtime_error("Redis: out of memory");
    }
    if (context->err != 0) {
        throw std::runtime_error(
            "cannot reach Redis at " +
            (_socketPath.empty() ? _host + ":" + std::to_string(_port) : "unix:" + _socketPath) +
            ": " + context->errstr);
    }
    redisSetTimeout(context.get(), timeout);
    return context;
}

RedisStore::Reply RedisStore::command(const std::vector<std::string>& arguments) {
    Context context;
    {
        const std::lock_guard<std::mutex> lock(_poolMutex);
        if (!_pool.empty()) {
            context = std::move(_pool.back());
            _pool.pop_back();
        }
    }
    if (!context) {
        context = connect();
    }
    std::vector<const char*> argv;
    std::vector<std::size_t> lengths;
    for (const std::string& argument : arguments) {
        argv.push_back(argument.data());
        lengths.push_back(argument.size());
    }
    Reply reply(static_cast<redisReply*>(redisCommandArgv(
        context.get(), static_cast<int>(argv.size()), argv.data(), lengths.data())));
    if (!reply) {
        // The connection is broken (or timed out mid-answer): it is not put back.
        throw std::runtime_error(std::string("Redis: ") + context->errstr);
    }
    const std::lock_guard<std::mutex> lock(_poolMutex);
    _pool.push_back(std::move(context));
    return reply;
}

RedisStore::Reply RedisStore::script(const std::string& body, const std::string& digest,
                                     const std::vector<std::string>& keys,
                                     const std::vector<std::string>& values) {
    std::vector<std::string> arguments = {"EVALSHA", digest, std::to_string(keys.size())};
    arguments.insert(arguments.end(), keys.begin(), keys.end());
    arguments.insert(arguments.end(), values.begin(), values.end());
    Reply reply = command(arguments);
    if (reply->type == REDIS_REPLY_ERROR &&
        std::string(reply->str, reply->len).rfind("NOSCRIPT", 0) == 0) {
        // A server that was restarted or flushed: EVAL runs the script and caches it again.
        arguments[0] = "EVAL";
        arguments[1] = body;
        reply = command(arguments);
    }
    if (reply->type == REDIS_REPLY_ERROR) {
        throw std::runtime_error("Redis: " + std::string(reply->str, reply->len));
    }
    return reply;
}

PutOutcome RedisStore::put(const std::string& id, const PendingEntry& entry, bool replace,
                           Millis now) {
    const Reply reply =
        script(kPutScript, _putDigest, {entryKey(id), indexKey()},
               {id, Encode(entry), std::to_string(entry.keepUntil), std::to_string(now),
                std::to_string(_capacity), replace ? "1" : "0"});
    const std::string outcome =
        reply->type == REDIS_REPLY_STRING || reply->type == REDIS_REPLY_STATUS
            ? std::string(reply->str, reply->len)
            : std::string();
    if (outcome == "stored") {
        return PutOutcome::Stored;
    }
    if (outcome == "kept") {
        return PutOutcome::Kept;
    }
    if (outcome == "full") {
        return PutOutcome::Full;
    }
    throw std::runtime_error("Redis: unexpected answer to storing an entry");
}

std::optional<PendingEntry> RedisStore::take(const std::string& id, Millis now) {
    const Reply reply = script(kTakeScript, _takeDigest, {entryKey(id), indexKey()}, {id});
    if (reply->type != REDIS_REPLY_STRING) {
        return std::nullopt;
    }
    std::optional<PendingEntry> entry = Decode(std::string(reply->str, reply->len));
    if (!entry || entry->keepUntil < now) {
        return std::nullopt;
    }
    return entry;
}

std::size_t RedisStore::sweep(Millis now) {
    const Reply reply =
        script(kSweepScript, _sweepDigest, {indexKey()}, {std::to_string(now), _prefix + "entry:"});
    return reply->type == REDIS_REPLY_INTEGER ? static_cast<std::size_t>(reply->integer) : 0;
}

std::size_t RedisStore::size() {
    const Reply reply = command({"ZCARD", indexKey()});
    if (reply->type != REDIS_REPLY_INTEGER) {
        throw std::runtime_error("Redis: unexpected answer to counting entries");
    }
    return static_cast<std::size_t>(reply->integer);
}

}  // namespace Relay
