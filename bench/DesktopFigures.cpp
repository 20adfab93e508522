// Figures of the desktop program: the time from starting velmora until its window is
// mapped (warm cache, several starts), its resident memory after a full run against
// dropbox-sim, and the CPU it uses while it sits idle for a minute with that run's results
// on screen.
//   desktop_figures [STARTS] [IDLE_SECONDS]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "bench/StartupTimer.h"
#include "tests/desktop/support/VelmoraDriver.h"
#include "tests/support/DropboxSimFixture.h"

using namespace testing_support;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

struct ProcessFigures {
    double residentMb = 0;
    double peakMb = 0;
    double cpuSeconds = 0;  // user + system so far
    long wakeups = 0;       // voluntary context switches so far
};

ProcessFigures Measure(pid_t pid) {
    ProcessFigures figures;
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        long value = 0;
        if (std::sscanf(line.c_str(), "VmRSS: %ld kB", &value) == 1) {
            figures.residentMb = static_cast<double>(value) / 1024.0;
        } else if (std::sscanf(line.c_str(), "VmHWM: %ld kB", &value) == 1) {
            figures.peakMb = static_cast<double>(value) / 1024.0;
        } else if (std::sscanf(line.c_str(), "voluntary_ctxt_switches: %ld", &value) == 1) {
            figures.wakeups = value;
        }
    }
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    unsigned long long user = 0;
    unsigned long long system = 0;
    for (int index = 3; fields >> field; ++index) {
        if (index == 14) {
            user = std::stoull(field);
        } else if (index == 15) {
            system = std::stoull(field);
            break;
        }
    }
    figures.cpuSeconds =
        static_cast<double>(user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
    return figures;
}

}  // namespace

int main(int argc, char** argv) {
    const int starts = argc > 1 ? std::atoi(argv[1]) : 10;
    const int idleSeconds = argc > 2 ? std::atoi(argv[2]) : 60;

    // Start-up: the first start warms the caches and is not counted.
    {
        const TempDir home;
        bench::MillisecondsUntilMapped(VELMORA_PATH, home.path());
    }
    std::vector<double> times;
    for (int i = 0; i < starts; ++i) {
        const TempDir home;
        const double ms = bench::MillisecondsUntilMapped(VELMORA_PATH, home.path());
        if (ms >= 0) {
            times.push_back(ms);
        }
    }
    std::sort(times.begin(), times.end());
    if (times.empty()) {
        std::printf("start until mapped: the window was never mapped\n");
        return 1;
    }
    std::printf(
        "start until mapped (%zu warm starts): median %.0f ms, min %.0f ms, max %.0f ms "
        "(target <= 300 ms)\n",
        times.size(), times[times.size() / 2], times.front(), times.back());

    // A full run, driven as a user would.
    DropboxSimFixture sim({true, 20, {}});
    sim.control("client/sync");
    for (auto deadline = Clock::now() + 10s;
         !std::filesystem::exists(sim.localAppFolder()) && Clock::now() < deadline;) {
        std::this_thread::sleep_for(20ms);
    }
    VelmoraDriver velmora(VELMORA_PATH, {{"VELMORA_CA_BUNDLE", sim.caFile()},
                                         {"VELMORA_DROPBOX_API_URL", sim.apiUrl()},
                                         {"VELMORA_DROPBOX_CONTENT_URL", sim.contentUrl()}});
    if (!velmora.waitForWindow(60s) || !velmora.click("text", "Dropbox folder location:")) {
        std::printf("full run: the window could not be driven\n");
        return 1;
    }
    velmora.key("ctrl+a");
    velmora.type(sim.localFolder());
    velmora.click("password text", "Dropbox access token:");
    velmora.type(sim.token());
    const ProcessFigures before = Measure(velmora.pid());
    velmora.click("push button", "Start test");
    if (!velmora.waitForTitle("Velmora: Testing...", 30s) ||
        !velmora.waitForTitle("Velmora", 180s)) {
        std::printf("full run: did not end (title %s)\n", velmora.title().c_str());
        return 1;
    }
    const ProcessFigures after = Measure(velmora.pid());
    std::printf(
        "after a full run: resident %.1f MB (peak %.1f MB; %.1f MB before the run; "
        "target <= 60 MB); the run cost %.3f s CPU\n",
        after.residentMb, after.peakMb, before.residentMb, after.cpuSeconds - before.cpuSeconds);

    // Idle with the results shown: the pointer parked off the window.
    velmora.parkPointer();  // no tooltip or hover state left on a widget
    std::this_thread::sleep_for(2s);
    const ProcessFigures idleStart = Measure(velmora.pid());
    std::this_thread::sleep_for(std::chrono::seconds(idleSeconds));
    const ProcessFigures idleEnd = Measure(velmora.pid());
    const double cpu = idleEnd.cpuSeconds - idleStart.cpuSeconds;
    std::printf(
        "idle %d s with results shown: CPU %.3f s (%.3f %%), %ld wake-ups (%.2f per s); "
        "target about 0\n",
        idleSeconds, cpu, 100.0 * cpu / idleSeconds, idleEnd.wakeups - idleStart.wakeups,
        static_cast<double>(idleEnd.wakeups - idleStart.wakeups) / idleSeconds);
    return 0;
}
