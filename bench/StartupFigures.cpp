// Start-up figures of the desktop program beside a bare GTK window started the same way:
// from launch until the X server reports the window mapped, for a first start (a fresh HOME
// every time) and a warm start (the HOME of an earlier start, settings file in place).
//   startup_figures [STARTS] [VELMORA]   (VELMORA: another build of the program to measure)
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/StartupTimer.h"
#include "tests/support/TempDir.h"

using testing_support::TempDir;

namespace {

struct Figures {
    std::vector<double> times;
    void print(const char* what) {
        std::sort(times.begin(), times.end());
        if (times.empty()) {
            std::printf("%-34s the window was never mapped\n", what);
            return;
        }
        std::printf("%-34s median %4.0f ms   min %4.0f ms   max %4.0f ms   (%zu starts)\n", what,
                    times[times.size() / 2], times.front(), times.back(), times.size());
    }
};

// starts first starts, each with a HOME of its own, and starts warm starts in one HOME that
// an uncounted start has prepared.
void Measure(const std::string& program, int starts, Figures& first, Figures& warm) {
    for (int i = 0; i < starts; ++i) {
        const TempDir home;
        const double ms = bench::MillisecondsUntilMapped(program, home.path());
        if (ms >= 0) {
            first.times.push_back(ms);
        }
    }
    const TempDir home;
    bench::MillisecondsUntilMapped(program, home.path());
    for (int i = 0; i < starts; ++i) {
        const double ms = bench::MillisecondsUntilMapped(program, home.path());
        if (ms >= 0) {
            warm.times.push_back(ms);
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    const int starts = argc > 1 ? std::atoi(argv[1]) : 10;
    const std::string velmora = argc > 2 ? argv[2] : VELMORA_PATH;
    // One uncounted start of each warms the disk cache.
    {
        const TempDir home;
        bench::MillisecondsUntilMapped(velmora, home.path());
        bench::MillisecondsUntilMapped(BARE_WINDOW_PATH, home.path());
    }
    Figures bareFirst;
    Figures bareWarm;
    Figures velmoraFirst;
    Figures velmoraWarm;
    Measure(BARE_WINDOW_PATH, starts, bareFirst, bareWarm);
    Measure(velmora, starts, velmoraFirst, velmoraWarm);
    std::printf("launch until the window is mapped (target for velmora: 300 ms): %s\n",
                velmora.c_str());
    bareFirst.print("bare GTK window, fresh HOME:");
    velmoraFirst.print("velmora, fresh HOME (first start):");
    bareWarm.print("bare GTK window, same HOME:");
    velmoraWarm.print("velmora, same HOME (warm start):");
    return 0;
}
