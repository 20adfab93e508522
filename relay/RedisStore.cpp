/*
 * Implements the pending store on a Redis server through hiredis. Each operation is one Lua script
 * run through script(), which sends EVALSHA with the digest computed at construction and falls
 * back to EVAL; command() borrows a connection from a mutex-guarded pool and returns it once a
 * reply came back. An entry is one string "kind:expiresAt:keepUntil:value" that Redis expires at
 * keepUntil, while three sorted sets (tokens, notes, token expiries) count entries for the caps
 * and drive the sweep. The caller's now decides index trimming and what take returns.
 */
#include "relay/RedisStore.h"

#include <openssl/sha.h>

#include <cerrno>
#include <charconv>
#include <stdexcept>

namespace Relay {

namespace {

// KEYS: the entry, the token index, the note index, the expiry index. ARGV: id, value,
// keepUntil, now, capacity, whether the entry is a note, expiresAt. Entries past their time leave
// the indexes first, so they never count towards a cap. Every entry's value starts with its kind,
// "0" for a token.
const std::string kPutScript = R"lua(
redis.call('ZREMRANGEBYSCORE', KEYS[2], '-inf', '(' .. ARGV[4])
redis.call('ZREMRANGEBYSCORE', KEYS[3], '-inf', '(' .. ARGV[4])
local note = ARGV[6] == '1'
local old = redis.call('GET', KEYS[1])
if old then
  if note or string.sub(old, 1, 1) == '0' then return 'kept' end
  redis.call('ZREM', KEYS[3], ARGV[1])
elseif note and redis.call('ZCARD', KEYS[3]) >= tonumber(ARGV[5]) then
  return 'full'
end
redis.call('SET', KEYS[1], ARGV[2], 'PXAT', ARGV[3])
redis.call('ZADD', note and KEYS[3] or KEYS[2], ARGV[3], ARGV[1])
if not note then redis.call('ZADD', KEYS[4], ARGV[7], ARGV[1]) end
return 'stored'
)lua";

// KEYS: the entry, the token index. ARGV: now, capacity.
const std::string kRoomScript = R"lua(
local old = redis.call('GET', KEYS[1])
if old and string.sub(old, 1, 1) == '0' then return 'waiting' end
redis.call('ZREMRANGEBYSCORE', KEYS[2], '-inf', '(' .. ARGV[1])
if redis.call('ZCARD', KEYS[2]) >= tonumber(ARGV[2]) then return 'full' end
return 'free'
)lua";

// KEYS: the entry, the token index, the note index, the expiry index. ARGV: id.
const std::string kTakeScript = R"lua(
local value = redis.call('GETDEL', KEYS[1])
if value then
  redis.call('ZREM', KEYS[2], ARGV[1])
  redis.call('ZREM', KEYS[3], ARGV[1])
  redis.call('ZREM', KEYS[4], ARGV[1])
end
return value
)lua";

// KEYS: the token index, the note index, the expiry index. ARGV: now, the entry key prefix.
// Tokens past their expiry keep only a marker (no token) for the rest of their time.
const std::string kSweepScript = R"lua(
local swept = 0
for i = 1, 2 do
  local ids = redis.call('ZRANGEBYSCORE', KEYS[i], '-inf', '(' .. ARGV[1])
  for _, id in ipairs(ids) do redis.call('DEL', ARGV[2] .. id) end
  redis.call('ZREMRANGEBYSCORE', KEYS[i], '-inf', '(' .. ARGV[1])
  swept = swept + #ids
end
local expired = redis.call('ZRANGEBYSCORE', KEYS[3], '-inf', '(' .. ARGV[1])
for _, id in ipairs(expired) do
  local key = ARGV[2] .. id
  local value = redis.call('GET', key)
  if value then
    local head = string.match(value, '^%d+:%-?%d+:%-?%d+:')
    if head then redis.call('SET', key, head, 'KEEPTTL') end
  end
end
redis.call('ZREMRANGEBYSCORE', KEYS[3], '-inf', '(' .. ARGV[1])
return swept
)lua";

// The digest EVALSHA names a script by: SHA-1 of its exact text as 40 lowercase hex characters,
// matching what Redis computes when EVAL caches the same body.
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

// Reads the three colon-ended numbers Encode writes, then takes the rest as the value, colons
// included; a malformed head or a kind outside 0 to 2 gives nullopt. Example: "0:1000:4600:abc:d"
// is a token expiring at 1000, kept until 4600, with value "abc:d".
std::optional<PendingEntry> Decode(const std::string& text) {
    PendingEntry entry;
    int kind = 0;
    const char* position = text.data();
    const char* const end = text.data() + text.size();
    auto number = [&](auto& out) {
        const auto [next, error] = std::from_chars(position, end, out);
        // A number must parse and be followed directly by a colon; reaching the end instead means
        // the head is cut short.
        if (error != std::errc() || next == end || *next != ':') {
            return false;
        }
        position = next + 1;
        return true;
    };
    // The kind is range-checked before the cast, so no unknown number ever becomes an EntryKind.
    if (!number(kind) || !number(entry.expiresAt) || !number(entry.keepUntil) || kind < 0 ||
        kind > 2) {
        return std::nullopt;
    }
    entry.kind = static_cast<EntryKind>(kind);
    // A marker left by the sweep ends right after the third colon, so it decodes to an entry with
    // an empty value.
    entry.value.assign(position, end);
    return entry;
}

}  // namespace

// Parses the address, then sends one command to prove the server is reachable and new enough; any
// failure throws, so a constructed store has already talked to a live server.
RedisStore::RedisStore(const std::string& address, std::string prefix, std::size_t capacity)
    : _prefix(std::move(prefix)),
      _capacity(capacity),
      _putDigest(Sha1Hex(kPutScript)),
      _roomDigest(Sha1Hex(kRoomScript)),
      _takeDigest(Sha1Hex(kTakeScript)),
      _sweepDigest(Sha1Hex(kSweepScript)) {
    // "unix:" followed by a path selects a Unix socket; host and port then stay unused.
    if (address.rfind("unix:", 0) == 0) {
        _socketPath = address.substr(5);
    } else {
        // The last colon splits host from port, so "::1:6379" gives host "::1"; with no colon the
        // whole address is the host and the port is 6379.
        const auto colon = address.rfind(':');
        _host = address.substr(0, colon);
        const std::string port = colon == std::string::npos ? "6379" : address.substr(colon + 1);
        const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), _port);
        // An empty host, an empty or non-numeric port, or characters after the digits (as in
        // "host:80x") are rejected.
        if (_host.empty() || error != std::errc() || end != port.data() + port.size()) {
            throw std::runtime_error("bad Redis address '" + address +
                                     "': use HOST:PORT or unix:PATH");
        }
    }
    // GETDEL and SET ... PXAT came with Redis 6.2.
    const Reply version = command({"COMMAND", "INFO", "GETDEL"});
    // COMMAND INFO answers an array with one element per name asked for; a server that does not
    // know GETDEL answers nil there, so anything but a nested array means too old. An unreachable
    // server already threw inside command().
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
    // A null context means hiredis could not allocate one; a non-null one may still carry a
    // connect error in err, checked next.
    if (!context) {
        throw std::runtime_error("Redis: out of memory");
    }
    if (context->err != 0) {
        throw std::runtime_error(
            "cannot reach Redis at " +
            (_socketPath.empty() ? _host + ":" + std::to_string(_port) : "unix:" + _socketPath) +
            ": " + context->errstr);
    }
    // Two seconds then also bounds every read and write, so a stalled server surfaces as an I/O
    // error instead of blocking the request thread.
    redisSetTimeout(context.get(), timeout);
    return context;
}

// Arguments go with explicit lengths, so a value may hold any bytes.
RedisStore::Reply RedisStore::command(const std::vector<std::string>& arguments) {
    std::vector<const char*> argv;
    std::vector<std::size_t> lengths;
    for (const std::string& argument : arguments) {
        argv.push_back(argument.data());
        lengths.push_back(argument.size());
    }
    // At most two attempts: the first may reuse a pooled connection, the second always opens a new
    // one and happens only when a pooled one failed.
    for (int attempt = 0;; ++attempt) {
        Context context;
        if (attempt == 0) {
            const std::lock_guard<std::mutex> lock(_poolMutex);
            if (!_pool.empty()) {
                context = std::move(_pool.back());
                _pool.pop_back();
            }
        }
        // Noted before sending, since only a failure on a reused connection earns a retry.
        const bool pooled = static_cast<bool>(context);
        if (!context) {
            context = connect();
        }
        // A null reply is hiredis's sign that the connection failed; a server error still arrives
        // as a reply of type error, left to the caller.
        Reply reply(static_cast<redisReply*>(redisCommandArgv(
            context.get(), static_cast<int>(argv.size()), argv.data(), lengths.data())));
        if (reply) {
            const std::lock_guard<std::mutex> lock(_poolMutex);
            // Only a connection that produced a reply goes back, so the pool holds connections
            // whose last exchange completed.
            _pool.push_back(std::move(context));
            return reply;
        }
        // The connection is broken (or timed out mid-answer): it is not put back. A pooled
        // connection that the server closed (a restart) never got the command: the others
        // in the pool are as dead, and the command is sent once more on a new connection. A
        // time-out is not retried: the server may still run the command.
        const bool timedOut = context->err == REDIS_ERR_IO &&
                              (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINPROGRESS);
        // A fresh connection that fails, a second failure or a time-out reaches the caller as
        // runtime_error with hiredis's message.
        if (!pooled || attempt > 0 || timedOut) {
            throw std::runtime_error(std::string("Redis: ") + context->errstr);
        }
        const std::lock_guard<std::mutex> lock(_poolMutex);
        // Frees every pooled context; threads already holding a connection keep it and meet the
        // failure themselves.
        _pool.clear();
    }
}

RedisStore::Reply RedisStore::script(const std::string& body, const std::string& digest,
                                     const std::vector<std::string>& keys,
                                     const std::vector<std::string>& values) {
    // EVALSHA, digest, number of keys, then keys and values in the order the script's KEYS and
    // ARGV expect.
    std::vector<std::string> arguments = {"EVALSHA", digest, std::to_string(keys.size())};
    arguments.insert(arguments.end(), keys.begin(), keys.end());
    arguments.insert(arguments.end(), values.begin(), values.end());
    Reply reply = command(arguments);
    // NOSCRIPT is matched as a prefix of the error text; any other error falls through to the
    // throw below.
    if (reply->type == REDIS_REPLY_ERROR &&
        std::string(reply->str, reply->len).rfind("NOSCRIPT", 0) == 0) {
        // A server that was restarted or flushed: EVAL runs the script and caches it again.
        arguments[0] = "EVAL";
        arguments[1] = body;
        reply = command(arguments);
    }
    // Errors raised inside a script, or by the retried EVAL, become runtime_error, so callers
    // never receive an error reply.
    if (reply->type == REDIS_REPLY_ERROR) {
        throw std::runtime_error("Redis: " + std::string(reply->str, reply->len));
    }
    return reply;
}

// Asked before a code exchange: the script first answers waiting for a token-kind value under the
// id, else trims token-index ids whose keep time is past now and compares the rest with capacity.
Room RedisStore::roomForToken(const std::string& id, Millis now) {
    const Reply reply = script(kRoomScript, _roomDigest, {entryKey(id), indexKey()},
                               {std::to_string(now), std::to_string(_capacity)});
    // Lua strings come back as bulk strings and status is accepted too; any other type leaves the
    // text empty and ends at the throw.
    const std::string room = reply->type == REDIS_REPLY_STRING || reply->type == REDIS_REPLY_STATUS
                                 ? std::string(reply->str, reply->len)
                                 : std::string();
    if (room == "free") {
        return Room::Free;
    }
    if (room == "waiting") {
        return Room::TokenWaiting;
    }
    if (room == "full") {
        return Room::Full;
    }
    throw std::runtime_error("Redis: unexpected answer to asking for room");
}

PutOutcome RedisStore::put(const std::string& id, const PendingEntry& entry, Millis now) {
    // ARGV order must match kPutScript: id, encoded entry, keepUntil (the key's PXAT and the index
    // score), now, capacity, the note flag, and expiresAt (the score in the expiry index).
    const Reply reply =
        script(kPutScript, _putDigest, {entryKey(id), indexKey(), noteIndexKey(), expiryIndexKey()},
               {id, Encode(entry), std::to_string(entry.keepUntil), std::to_string(now),
                std::to_string(_capacity), IsNote(entry.kind) ? "1" : "0",
                std::to_string(entry.expiresAt)});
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
    const Reply reply = script(kTakeScript, _takeDigest,
                               {entryKey(id), indexKey(), noteIndexKey(), expiryIndexKey()}, {id});
    // A nil from GETDEL, meaning no key or one Redis already expired, is not a string and means no
    // entry.
    if (reply->type != REDIS_REPLY_STRING) {
        return std::nullopt;
    }
    std::optional<PendingEntry> entry = Decode(std::string(reply->str, reply->len));
    // The key is deleted either way; comparing keepUntil with the caller's now also hides an entry
    // the server has not dropped yet, and an undecodable value counts as none.
    if (!entry || entry->keepUntil < now) {
        return std::nullopt;
    }
    return entry;
}

// The script gets the entry key prefix so it can rebuild each key from an id; a non-integer reply
// counts as nothing swept.
std::size_t RedisStore::sweep(Millis now) {
    const Reply reply =
        script(kSweepScript, _sweepDigest, {indexKey(), noteIndexKey(), expiryIndexKey()},
               {std::to_string(now), _prefix + "entry:"});
    return reply->type == REDIS_REPLY_INTEGER ? static_cast<std::size_t>(reply->integer) : 0;
}

// Sums both sorted sets; ids whose keys Redis already expired still count until a put, room check
// or sweep trims them.
std::size_t RedisStore::size() {
    std::size_t total = 0;
    for (const std::string& index : {indexKey(), noteIndexKey()}) {
        const Reply reply = command({"ZCARD", index});
        if (reply->type != REDIS_REPLY_INTEGER) {
            throw std::runtime_error("Redis: unexpected answer to counting entries");
        }
        total += static_cast<std::size_t>(reply->integer);
    }
    return total;
}

}  // namespace Relay
