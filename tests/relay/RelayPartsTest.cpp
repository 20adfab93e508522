// The relay's small parts on their own: what reaches the log, when a request's head is
// complete, and the bound on queued work.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "relay/LogText.h"
#include "relay/RequestGate.h"
#include "relay/WorkerPool.h"

using namespace Relay;

namespace {

// Control characters, DEL and the backslash are written as lowercase \xHH, so a newline in a path
// cannot forge a second log line and a literal backslash cannot pass for an escape; the UTF-8
// bytes of "é" pass unchanged.
TEST(LogTextTest, ControlCharactersCannotStartALineOfTheirOwn) {
    EXPECT_EQ(EscapeForLog("/api/velmora/x\nvelmora-relay: 1.2.3.4 GET / 200"),
              "/api/velmora/x\\x0avelmora-relay: 1.2.3.4 GET / 200");
    EXPECT_EQ(EscapeForLog("a\rb\tc\x7f\\"), "a\\x0db\\x09c\\x7f\\x5c");
    EXPECT_EQ(EscapeForLog("/caf\xc3\xa9 ok"), "/caf\xc3\xa9 ok");
}

// Only text that is wholly an IPv4 or IPv6 address counts: names, a short "1.2.3", trailing words
// and a trailing newline are all refused.
TEST(LogTextTest, OnlyNumericAddressesAreAddresses) {
    for (const char* address : {"203.0.113.7", "::1", "2001:db8::5"}) {
        EXPECT_TRUE(IsNumericAddress(address)) << address;
    }
    for (const char* text : {"", "evil", "203.0.113.7 GET", "1.2.3", "localhost", "::1\n"}) {
        EXPECT_FALSE(IsNumericAddress(text)) << text;
    }
}

struct HeadCase {
    const char* name;
    std::string bytes;
    HeadState state;
};

// With a 1024-byte limit, the head is Incomplete until the blank line and the whole Content-Length
// body have arrived, the header name matched in any case. A length beyond the limit is Complete at
// once, leaving the refusal to the server, and chunked transfer is Refused outright.
TEST(RequestHeadTest, IsCompleteWithItsHeadersAndAnnouncedBody) {
    const std::vector<HeadCase> cases = {
        {"request line only", "GET / HTTP/1.1\r\n", HeadState::Incomplete},
        {"headers not ended", "GET / HTTP/1.1\r\nHost: x\r\n", HeadState::Incomplete},
        {"headers ended", "GET / HTTP/1.1\r\nHost: x\r\n\r\n", HeadState::Complete},
        {"body still coming", "POST / HTTP/1.1\r\nContent-Length: 5\r\n\r\nab",
         HeadState::Incomplete},
        {"body in", "POST / HTTP/1.1\r\ncontent-length: 5\r\n\r\nabcde", HeadState::Complete},
        {"body over the limit: for the server to refuse",
         "POST / HTTP/1.1\r\nContent-Length: 99999\r\n\r\n", HeadState::Complete},
        {"chunked", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n", HeadState::Refused},
    };
    for (const HeadCase& c : cases) {
        EXPECT_EQ(CheckHead(c.bytes, 1024), c.state) << c.name;
    }
}

// A pool of one thread and one queue slot: the first job holds the thread until released, the
// second fills the queue, and a third must be refused.
TEST(WorkerPoolTest, RefusesWorkBeyondItsThreadsAndQueue) {
    std::mutex mutex;
    std::condition_variable changed;
    bool started = false;
    bool release = false;
    int ran = 0;
    {
        WorkerPool pool(1, 1);
        // The job reports that it has started, then waits; wait releases the mutex, so the test
        // thread can go on while the job holds the only thread.
        ASSERT_TRUE(pool.tryPost([&] {
            std::unique_lock<std::mutex> lock(mutex);
            started = true;
            changed.notify_all();
            changed.wait(lock, [&] { return release; });
            ++ran;
        }));
        {
            std::unique_lock<std::mutex> lock(mutex);
            // Waiting until the first job runs makes sure the second job lands in the queue and
            // not on an idle thread.
            changed.wait(lock, [&] { return started; });
        }
        EXPECT_TRUE(pool.tryPost([&] {
            const std::lock_guard<std::mutex> lock(mutex);
            ++ran;
        }));
        // tryPost returns false, and the job must never be run.
        EXPECT_FALSE(pool.tryPost([&] { ADD_FAILURE() << "a refused job ran"; }));
        {
            const std::lock_guard<std::mutex> lock(mutex);
            // release is set under the mutex, so the job's wait cannot miss it between its check
            // and its sleep.
            release = true;
        }
        changed.notify_all();
    }
    // The pool's end runs what it had taken.
    EXPECT_EQ(ran, 2);
}

}  // namespace
