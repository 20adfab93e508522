// A whole program that makes one curl::Post, timed against the curl tool by curl-post.sh.
#include <curl/curl.h>

#include <cstdio>

#include "bench/CurlPostOnce.h"
#include "common/Error.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: curl_post_once URL\n");
        return 2;
    }
    curl_global_init(CURL_GLOBAL_DEFAULT);
    try {
        return PostWithModule(argv[1]) == 200 ? 0 : 1;
    } catch (const Brisvane::Error& e) {
        std::fprintf(stderr, "curl_post_once: %s\n", e.what());
        return 1;
    }
}
