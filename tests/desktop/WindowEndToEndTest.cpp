// The real velmora program against dropbox-sim, on a private X display with a window
// manager, driven by real pointer and keyboard events: a full run saved as CSV, then an
// interrupted run. Screenshots of the idle, running and finished window are kept in the
// build tree (tests/desktop/screenshots).
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <thread>

#include "tests/desktop/support/VelmoraDriver.h"
#include "tests/support/DropboxSimFixture.h"

using namespace testing_support;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

std::map<std::string, std::string> SimEnvironment(const DropboxSimFixture& sim) {
    return {{"VELMORA_CA_BUNDLE", sim.caFile()},
            {"VELMORA_DROPBOX_API_URL", sim.apiUrl()},
            {"VELMORA_DROPBOX_CONTENT_URL", sim.contentUrl()},
            {"VELMORA_DROPBOX_WEB_URL", sim.webUrl()}};
}

// Durations differ from run to run; everything else of the file is fixed.
std::string WithoutDurations(const std::string& csv) {
    return std::regex_replace(csv, std::regex("\"[0-9]+\\.[0-9][0-9]\""), "\"D\"");
}

std::string Screenshot(const std::string& name) {
    fs::create_directories(SCREENSHOT_DIR);
    return std::string(SCREENSHOT_DIR) + "/" + name + ".png";
}

// A simulator whose client has brought the app folder down, as after allowing the app.
struct ReadySim {
    ReadySim() : sim({true, 200, {}}) {
        sim.control("client/sync");
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (!fs::exists(sim.localAppFolder()) && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(20ms);
        }
    }
    DropboxSimFixture sim;
};

}  // namespace

TEST(WindowEndToEnd, FullRunSavedAsCsvThenAnInterruptedRun) {
    ReadySim ready;
    VelmoraDriver velmora(VELMORA_PATH, SimEnvironment(ready.sim));
    ASSERT_TRUE(velmora.waitForWindow(60s)) << "the main window was not mapped";
    ASSERT_TRUE(velmora.waitFor("push button", "Start test", 30s))
        << "the window's widgets are not reachable through the accessibility bus";
    EXPECT_EQ(velmora.title(), "Velmora");
    EXPECT_TRUE(velmora.screenshot(Screenshot("idle")));

    // Type the folder and the token as a user would, and start.
    ASSERT_TRUE(velmora.click("text", "Dropbox folder location:"));
    velmora.key("ctrl+a");
    velmora.type(ready.sim.localFolder());
    ASSERT_TRUE(velmora.click("text", "Dropbox access token:"));
    velmora.key("ctrl+a");
    velmora.type(ready.sim.token());
    ASSERT_TRUE(velmora.click("push button", "Start test"));
    ASSERT_TRUE(velmora.waitForTitle("Velmora: Testing...", 30s)) << velmora.title();

    // Running: wait for two results on the progress bar before the picture.
    bool twoResults = false;
    for (auto deadline = std::chrono::steady_clock::now() + 120s;
         !twoResults && std::chrono::steady_clock::now() < deadline;
         std::this_thread::sleep_for(200ms)) {
        const auto bar = velmora.accessible().find("progress bar", "");
        twoResults = bar && bar->value >= 2.0;
    }
    EXPECT_TRUE(twoResults);
    EXPECT_TRUE(velmora.screenshot(Screenshot("running")));

    ASSERT_TRUE(velmora.waitForTitle("Velmora", 180s)) << velmora.title();
    EXPECT_TRUE(velmora.waitForLog("[Done testing Dropbox]", 10s)) << velmora.log();
    EXPECT_TRUE(velmora.screenshot(Screenshot("finished")));

    // Save the results through the save dialog.
    const std::string csv = velmora.home() + "/results.csv";
    ASSERT_TRUE(velmora.click("link", "Save these results to a CSV file..."));
    ASSERT_TRUE(velmora.waitForSecondWindow(30s)) << "no save dialog";
    velmora.type(csv);
    velmora.key("Return");
    for (auto deadline = std::chrono::steady_clock::now() + 30s;
         !fs::exists(csv) && std::chrono::steady_clock::now() < deadline;) {
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_EQ(WithoutDurations(ReadAll(csv)),
              ReadAll(std::string(TEST_SOURCE_DIR) + "/expected-results.csv"));

    // A second run, interrupted after two results.
    ASSERT_TRUE(velmora.click("push button", "Start test"));
    ASSERT_TRUE(velmora.waitForTitle("Velmora: Testing...", 30s)) << velmora.title();
    double reached = 0.0;
    for (auto deadline = std::chrono::steady_clock::now() + 120s;
         reached < 2.0 && std::chrono::steady_clock::now() < deadline;
         std::this_thread::sleep_for(200ms)) {
        const auto bar = velmora.accessible().find("progress bar", "");
        reached = bar ? bar->value : 0.0;
    }
    ASSERT_GE(reached, 2.0);
    ASSERT_TRUE(velmora.click("push button", "Interrupt"));
    ASSERT_TRUE(velmora.waitForTitle("Velmora: Interrupted", 60s)) << velmora.title();
    const auto bar = velmora.accessible().find("progress bar", "");
    ASSERT_TRUE(bar.has_value());
    const std::string interrupted =
        "[Interrupted: " + std::to_string(static_cast<int>(bar->value * 100.0 / 5.0)) + "%]";
    EXPECT_TRUE(velmora.waitForLog(interrupted, 10s)) << interrupted << "\n" << velmora.log();
    EXPECT_TRUE(velmora.screenshot(Screenshot("interrupted")));

    // Done ends the program with exit code 0.
    ASSERT_TRUE(velmora.click("push button", "Done"));
    EXPECT_EQ(velmora.waitForExit(30s), 0);
}
