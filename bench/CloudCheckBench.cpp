// The time one cloud check (Dropbox::pathExists, a get_metadata call) takes against
// dropbox-sim, and how many TLS connections the simulator accepted for them.
//   cloud_check_bench [N]      N checks (default 200); prints median, mean and connections
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <numeric>
#include <string>
#include <vector>

#include "dropbox/Dropbox.h"
#include "tests/support/DropboxSimFixture.h"

int main(int argc, char** argv) {
    const int count = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
    testing_support::DropboxSimFixture sim;
    std::string before;
    sim.control("connections", "{}", &before);
    std::vector<double> ms;
    for (int i = 0; i < count; ++i) {
        const auto start = std::chrono::steady_clock::now();
        Dropbox::pathExists(sim.token(), "/Test_2026-12-13_02-00-00/new-local-file.txt");
        ms.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count());
    }
    std::string after;
    const int status = sim.control("connections", "{}", &after);
    std::vector<double> sorted = ms;
    std::sort(sorted.begin(), sorted.end());
    std::printf("%d cloud checks: median %.2f ms, mean %.2f ms, first %.2f ms\n", count,
                sorted[sorted.size() / 2],
                std::accumulate(ms.begin(), ms.end(), 0.0) / static_cast<double>(ms.size()),
                ms.front());
    if (status == 200) {
        std::printf("TLS connections accepted: before %s after %s (control calls included)\n",
                    before.c_str(), after.c_str());
    } else {
        std::printf("TLS connections: the simulator does not count them\n");
    }
    return 0;
}
