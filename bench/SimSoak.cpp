// Soak of dropbox-sim: 2,000 mixed requests from 4 concurrent clients. Checks that nothing
// is lost or corrupted and prints requests per second and the simulator's peak memory.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "common/Error.h"
#include "tests/sim/SimApi.h"

using namespace testing_support;

// Four client threads each run rounds of four requests on their own paths, upload, metadata check,
// then a delete or a lookup of a missing path, and a final metadata check; the exit status is 1
// when any check or request failed.
int main() {
    constexpr int kClients = 4;
    constexpr int kRequestsPerClient = 500;
    DropboxSimFixture sim;
    std::atomic<int> failures{0};
    std::atomic<int> requests{0};
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> clients;
    for (int client = 0; client < kClients; ++client) {
        clients.emplace_back([&, client] {
            // Each round sends four requests, so 500 / 4 = 125 rounds per client give 500 requests
            // per client and 2,000 in all.
            for (int i = 0; i < kRequestsPerClient / 4; ++i) {
                const std::string path =
                    "/soak/c" + std::to_string(client) + "/f" + std::to_string(i);
                // Size and letter depend on i alone, so the disk check below can rebuild them: i =
                // 3 gives 100 + 111 % 5000 = 211 bytes of 'd', and the largest, i = 124, gives
                // 4,688 bytes.
                const std::string contents(100 + i * 37 % 5000, static_cast<char>('a' + i % 26));
                try {
                    const Reply up = Upload(sim, R"({"path": ")" + path + "\"}", contents);
                    // Parsed without throwing: a body that is not JSON becomes a discarded value,
                    // which the check below counts as a failure.
                    const auto meta = nlohmann::json::parse(up.body, nullptr, false);
                    const Reply get =
                        Rpc(sim, "files/get_metadata", R"({"path": ")" + path + "\"}");
                    // Every other file is deleted again; the rest must survive intact.
                    const bool remove = i % 2 == 0;
                    // A kept file queries its path with "x" appended, a path never uploaded, so
                    // both branches send the same number of requests and expect opposite statuses.
                    const Reply gone =
                        remove ? Rpc(sim, "files/delete_v2", R"({"path": ")" + path + "\"}")
                               : Rpc(sim, "files/get_metadata", R"({"path": ")" + path + "x\"}");
                    const Reply after =
                        Rpc(sim, "files/get_metadata", R"({"path": ")" + path + "\"}");
                    // Counted before the checks, so rounds that fail their checks still count
                    // toward the rate; a round whose request threw never reaches this line.
                    requests += 4;
                    // A deleted file expects 200 from delete_v2 and then 409 from get_metadata; a
                    // kept one expects 409 for the missing path and 200 for its own.
                    if (up.status != 200 || meta.is_discarded() ||
                        meta["size"] != contents.size() || get.status != 200 ||
                        (remove ? gone.status != 200 || after.status != 409
                                : gone.status != 409 || after.status != 200)) {
                        ++failures;
                    }
                } catch (const Brisvane::Error& e) {
                    std::fprintf(stderr, "request failed: %s\n", e.what());
                    ++failures;
                }
            }
        });
    }
    for (std::thread& thread : clients) {
        thread.join();
    }
    // Measured after every client has joined, so the rate covers the requests only and not the
    // disk check that follows.
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // What is left on disk must be exactly the files that were kept, byte for byte.
    for (int client = 0; client < kClients; ++client) {
        for (int i = 0; i < kRequestsPerClient / 4; ++i) {
            const std::string file = sim.cloudAppFolder() + "/soak/c" + std::to_string(client) +
                                     "/f" + std::to_string(i);
            // Even i were deleted and must read as an empty string; odd i must match the uploaded
            // contents exactly.
            const std::string expected =
                i % 2 == 0 ? "" : std::string(100 + i * 37 % 5000, static_cast<char>('a' + i % 26));
            if (ReadAll(file) != expected) {
                ++failures;
            }
        }
    }
    // The VmHWM line is printed as it stands in the status file, up to its newline; without one
    // the report says the peak is unknown.
    std::string status = ReadAll("/proc/" + std::to_string(sim.pid()) + "/status");
    const auto peak = status.find("VmHWM:");
    std::printf(
        "%d requests from %d clients in %.2f s: %.0f requests/s; failures: %d; "
        "simulator %s\n",
        requests.load(), kClients, seconds, requests / seconds, failures.load(),
        peak == std::string::npos ? "VmHWM unknown"
                                  : status.substr(peak, status.find('\n', peak) - peak).c_str());
    // Any failure, from a check, a thrown request or the disk comparison, makes the exit status 1.
    return failures == 0 ? 0 : 1;
}
