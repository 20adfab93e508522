// A whole program that makes one curl::Post, timed against the curl tool by curl-post.sh.
#include <cstdio>

#include "bench/CurlPostOnce.h"
#include "common/Error.h"
#include "curl/GlobalScope.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: curl_post_once URL\n");
        return 2;
    }
    const curl::GlobalScope curlGlobal;
    try {
        return PostWithModule(argv[1]) == 200 ? 0 : 1;
    } catch (const Brisvane::Error& e) {
        std::fprintf(stderr, "curl_post_once: %s\n", e.what());
        return 1;
    }
}
