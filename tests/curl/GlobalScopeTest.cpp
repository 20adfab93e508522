// libcurl's global state under GlobalScope: set up while a scope lives, nested scopes counted,
// torn down by the last one unless it was told to keep libcurl to the process's end. A binary
// of its own: no request has made the process-wide share, which holds a scope too.
//
// Whether libcurl is set up shows through curl_global_init_mem: while libcurl is set up it only
// counts the call; otherwise it installs the given allocators, which a new easy handle then
// uses.
#include "curl/GlobalScope.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "curl/ConnectionShare.h"

namespace {

std::atomic<int> g_allocations{0};

void* CountedMalloc(size_t size) {
    ++g_allocations;
    return std::malloc(size);
}
void CountedFree(void* pointer) {
    std::free(pointer);
}
void* CountedRealloc(void* pointer, size_t size) {
    ++g_allocations;
    return std::realloc(pointer, size);
}
char* CountedStrdup(const char* text) {
    ++g_allocations;
    return ::strdup(text);
}
void* CountedCalloc(size_t count, size_t size) {
    ++g_allocations;
    return std::calloc(count, size);
}

// Whether libcurl is set up now; leaves it as it found it.
bool LibcurlSetUp() {
    g_allocations = 0;
    EXPECT_EQ(curl_global_init_mem(CURL_GLOBAL_DEFAULT, CountedMalloc, CountedFree, CountedRealloc,
                                   CountedStrdup, CountedCalloc),
              CURLE_OK);
    CURL* const handle = curl_easy_init();
    EXPECT_NE(handle, nullptr);
    curl_easy_cleanup(handle);
    curl_global_cleanup();
    return g_allocations == 0;
}

TEST(GlobalScope, LibcurlIsSetUpWhileAScopeLives) {
    ASSERT_FALSE(LibcurlSetUp()) << "nothing else in this test holds libcurl";
    {
        const curl::GlobalScope scope;
        EXPECT_TRUE(LibcurlSetUp());
    }
    EXPECT_FALSE(LibcurlSetUp());
}

TEST(GlobalScope, TheLastOfNestedScopesTearsLibcurlDown) {
    {
        const curl::GlobalScope outer;
        { const curl::GlobalScope inner; }
        EXPECT_TRUE(LibcurlSetUp()) << "the inner scope's end left the outer one's set-up";
    }
    EXPECT_FALSE(LibcurlSetUp());
}

TEST(GlobalScope, AScopeKeptToExitLeavesLibcurlSetUp) {
    {
        curl::GlobalScope kept;
        kept.keepToExit();
    }
    EXPECT_TRUE(LibcurlSetUp());
    curl_global_cleanup();  // the kept scope's share, for the tests that follow
    EXPECT_FALSE(LibcurlSetUp());
}

// The share is a static that outlives main's scope: it keeps libcurl set up until it is gone.
// In a child process, where the share stays made until exit.
TEST(GlobalScopeDeathTest, TheConnectionShareHoldsLibcurlWhileItLives) {
    EXPECT_EXIT(
        {
            curl::ConnectionShare::instance();
            std::exit(LibcurlSetUp() ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

}  // namespace
