// Measures the pumped wait on the window thread:
//  - the CPU time a 10-second pumped wait on an idle main loop uses;
//  - the delay from a worker posting to the window thread until the window thread runs the
//    posted call while it sits in a pumped wait (median and 99th percentile).
#include <glibmm/main.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "threads/PumpedWaits.h"
#include "threads/SyncObjects.h"

namespace {

using Clock = std::chrono::steady_clock;

double CpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
    const int idleSeconds = argc > 1 ? std::atoi(argv[1]) : 10;
    const int posts = argc > 2 ? std::atoi(argv[2]) : 2000;

    Windows::Event never;
    const double cpuBefore = CpuSeconds();
    const auto wallBefore = Clock::now();
    Windows::WaitForSingleObject(never.handle(), static_cast<Windows::DWORD>(idleSeconds) * 1000);
    const double wall = std::chrono::duration<double>(Clock::now() - wallBefore).count();
    std::printf("idle pumped wait: wall %.3f s, CPU %.4f s (%.3f%% of one core)\n", wall,
                CpuSeconds() - cpuBefore, 100.0 * (CpuSeconds() - cpuBefore) / wall);

    std::vector<double> delays;
    delays.reserve(static_cast<std::size_t>(posts));
    Windows::Event done;
    std::thread worker([&] {
        for (int i = 0; i < posts; ++i) {
            const auto posted = Clock::now();
            std::atomic<bool> ran{false};
            Glib::MainContext::get_default()->invoke([&] {
                delays.push_back(
                    std::chrono::duration<double, std::micro>(Clock::now() - posted).count());
                ran = true;
                return false;
            });
            while (!ran) {
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        }
        done.set();
    });
    Windows::WaitForSingleObject(done.handle(), Windows::INFINITE);
    worker.join();
    std::sort(delays.begin(), delays.end());
    std::printf("post-to-run delay over %zu posts: median %.1f us, p99 %.1f us, max %.1f us\n",
                delays.size(), delays[delays.size() / 2], delays[delays.size() * 99 / 100],
                delays.back());
    return 0;
}
