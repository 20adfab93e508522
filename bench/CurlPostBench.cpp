// Helper and measurements for the HTTP client:
//   curl_post_bench serve CERT KEY        HTTPS echo server on loopback; prints its port
//   curl_post_bench compare URL N         N curl::Post against N bare libcurl easy calls
#include <curl/curl.h>
#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench/CurlPostOnce.h"
#include "curl/GlobalScope.h"

namespace {

const std::string kBody =
    R"({"path": "/Test_2026-12-12 10-00-00/file.txt", "include_media_info": false})";

// Takes its values by copy and sorts them; with an even count it picks the upper of the two middle
// values, so with four values it returns the third smallest.
double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Appends each chunk to the std::string given as write data and returns the full byte count, since
// libcurl aborts a transfer whose callback takes fewer bytes.
std::size_t Keep(char* bytes, std::size_t size, std::size_t count, void* user) {
    static_cast<std::string*>(user)->append(bytes, size * count);
    return size * count;
}

// Builds a fresh easy handle on each call and frees it before returning. The HTTP status is read
// whatever curl_easy_perform returned, and it is 0 when no response arrived.
long PostBare(const std::string& url) {
    CURL* const c = curl_easy_init();
    std::string body;
    curl_slist* headers = curl_slist_append(nullptr, "Authorization: Bearer token");
    headers = curl_slist_append(headers, "Content-Type: application/json");
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    // Stops libcurl from using signals for its timeouts, as it must when threads may be running.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    // libcurl keeps this pointer rather than copying the body, and kBody lives for the whole
    // program.
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, kBody.data());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE, static_cast<long>(kBody.size()));
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, Keep);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &body);
    // Uses the CA file named by VELMORA_CA_BUNDLE to verify the server, such as one that serve
    // started with its own certificate.
    curl_easy_setopt(c, CURLOPT_CAINFO, std::getenv("VELMORA_CA_BUNDLE"));
    curl_easy_setopt(c, CURLOPT_TIMEOUT, 120L);
    curl_easy_perform(c);
    long code = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &code);
    curl_slist_free_all(headers);
    curl_easy_cleanup(c);
    return code;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "serve" && argc == 4) {
        httplib::SSLServer server(argv[2], argv[3]);
        server.set_tcp_nodelay(true);
        server.Post("/echo", [](const httplib::Request& request, httplib::Response& response) {
            response.set_content(request.body, "application/json");
        });
        // Binds to a free port chosen by the system and returns it, and listen_after_bind then
        // serves on that port.
        const int port = server.bind_to_any_port("127.0.0.1");
        std::printf("%d\n", port);
        std::fflush(stdout);
        server.listen_after_bind();
        return 0;
    }
    if (mode == "compare" && argc == 4) {
        const curl::GlobalScope curlGlobal;
        const int rounds = std::atoi(argv[3]);
        std::vector<double> module;
        std::vector<double> bare;
        // Each round times both clients one after the other, so slow drift in the machine or
        // server affects both medians alike.
        for (int i = 0; i < rounds; ++i) {
            auto start = std::chrono::steady_clock::now();
            PostWithModule(argv[2]);
            module.push_back(
                std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
                    .count());
            start = std::chrono::steady_clock::now();
            PostBare(argv[2]);
            bare.push_back(
                std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
                    .count());
        }
        std::printf(
            "in-process, %d rounds: curl::Post median %.0f us, bare libcurl median %.0f us, "
            "ratio %.3f\n",
            rounds, Median(module), Median(bare), Median(module) / Median(bare));
        return 0;
    }
    std::fprintf(stderr, "usage: curl_post_bench serve CERT KEY | compare URL N\n");
    return 2;
}
