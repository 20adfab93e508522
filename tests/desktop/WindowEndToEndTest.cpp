// The real velmora program against dropbox-sim, on a private X display with a window
// manager, driven by real pointer and keyboard events: a full run saved as CSV, then an
// interrupted run. Screenshots of the idle, running and finished window are kept in the
// build tree (tests/desktop/screenshots).
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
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

// Results received so far, as the progress bar shows them (it reports a fraction).
int ResultsShown(const VelmoraDriver& velmora) {
    const auto bar = velmora.accessible().find("progress bar", "");
    if (!bar || bar->maximum <= 0.0) {
        return 0;
    }
    return static_cast<int>(std::lround(bar->value / bar->maximum * 5.0));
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

// Clicks a field until it has the keyboard focus, so that what is typed next lands in it.
bool FocusField(VelmoraDriver& velmora, const std::string& role, const std::string& name) {
    for (int attempt = 0; attempt < 5; ++attempt) {
        if (velmora.click(role, name) && velmora.waitForFocus(role, 5s)) {
            return true;
        }
    }
    return false;
}

// Starts a run and lets it finish: every result passed, "Done testing Dropbox".
void FullRun(VelmoraDriver& velmora) {
    ASSERT_TRUE(velmora.click("push button", "Start test"));
    if (!velmora.waitForTitle("Velmora: Testing...", 30s)) {
        velmora.screenshot(Screenshot("not-started"));
        FAIL() << "the run did not start; the window's title is " << velmora.title() << "\n"
               << velmora.log();
    }

    // Running: wait for two results on the progress bar before the picture.
    EXPECT_TRUE(velmora.parkPointer());
    int shown = 0;
    for (auto deadline = std::chrono::steady_clock::now() + 120s;
         shown < 2 && std::chrono::steady_clock::now() < deadline;
         std::this_thread::sleep_for(200ms)) {
        shown = ResultsShown(velmora);
    }
    EXPECT_GE(shown, 2);
    EXPECT_TRUE(velmora.screenshot(Screenshot("running")));

    ASSERT_TRUE(velmora.waitForTitle("Velmora", 180s)) << velmora.title();
    EXPECT_TRUE(velmora.waitForLog("[Done testing Dropbox]", 10s)) << velmora.log();
    EXPECT_EQ(ResultsShown(velmora), 5);
    EXPECT_TRUE(velmora.waitForEnabled("push button", "Browse...", 10s));
    EXPECT_TRUE(velmora.screenshot(Screenshot("finished")));
}

// Starts a run and interrupts it after two results: "Interrupted: NN%" with the share of
// results received.
void InterruptedRun(VelmoraDriver& velmora) {
    ASSERT_TRUE(velmora.click("push button", "Start test"));
    ASSERT_TRUE(velmora.waitForTitle("Velmora: Testing...", 30s)) << velmora.title();
    int reached = 0;
    for (auto deadline = std::chrono::steady_clock::now() + 120s;
         reached < 2 && std::chrono::steady_clock::now() < deadline;
         std::this_thread::sleep_for(200ms)) {
        reached = ResultsShown(velmora);
    }
    ASSERT_GE(reached, 2);
    ASSERT_TRUE(velmora.click("push button", "Interrupt"));
    if (!velmora.waitForTitle("Velmora: Interrupting...", 10s)) {
        velmora.screenshotScreen(Screenshot("not-interrupting"));
        ADD_FAILURE() << "the click on Interrupt was not taken; title " << velmora.title();
    }
    ASSERT_TRUE(velmora.waitForTitle("Velmora: Interrupted", 60s)) << velmora.title();
    EXPECT_TRUE(velmora.parkPointer());
    const int results = ResultsShown(velmora);
    EXPECT_LT(results, 5) << "the interrupt did not stop the run\n" << velmora.log();
    const std::string interrupted = "[Interrupted: " + std::to_string(results * 20) + "%]";
    EXPECT_TRUE(velmora.waitForLog(interrupted, 10s)) << interrupted << "\n" << velmora.log();
    EXPECT_TRUE(velmora.screenshot(Screenshot("interrupted")));
}

// Saves the list through the save dialog and compares it with the expected file.
void SaveResults(VelmoraDriver& velmora) {
    const std::string csv = velmora.home() + "/results.csv";
    ASSERT_TRUE(velmora.click("label", "Save these results to a CSV file..."));
    ASSERT_TRUE(velmora.waitForDialog("Save As", 30s)) << "no save dialog";
    ASSERT_TRUE(velmora.waitForFocus("text", 30s)) << "the file name field has no focus";
    // The field offers a dated name with its stem selected: replace all of it.
    velmora.key("ctrl+a");
    velmora.type(csv);
    velmora.screenshotScreen(Screenshot("save-dialog"));
    // Return would go to the name field's completion popup when it is open, and Save is
    // enabled only once the dialog has taken in the typed name: click it when it is.
    ASSERT_TRUE(velmora.click("push button", "Save")) << "Save never became enabled";
    for (auto deadline = std::chrono::steady_clock::now() + 30s;
         !fs::exists(csv) && std::chrono::steady_clock::now() < deadline;) {
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_EQ(WithoutDurations(ReadAll(csv)),
              ReadAll(std::string(TEST_SOURCE_DIR) + "/expected-results.csv"));
}

}  // namespace

TEST(WindowEndToEnd, FullRunSavedAsCsv) {
    ReadySim ready;
    VelmoraDriver velmora(VELMORA_PATH, SimEnvironment(ready.sim));
    ASSERT_TRUE(velmora.waitForWindow(60s)) << "the main window was not mapped";
    ASSERT_TRUE(velmora.waitFor("push button", "Start test", 30s))
        << "the window's widgets are not reachable through the accessibility bus";
    EXPECT_EQ(velmora.title(), "Velmora");
    EXPECT_TRUE(velmora.screenshot(Screenshot("idle")));

    // Type the folder and the token as a user would, and start. Each field is typed into
    // once it has the focus: on a loaded machine a click can be taken late, and the token
    // would then go into the folder field.
    ASSERT_TRUE(FocusField(velmora, "text", "Dropbox folder location:"));
    velmora.key("ctrl+a");
    velmora.type(ready.sim.localFolder());
    ASSERT_TRUE(FocusField(velmora, "password text", "Dropbox access token:"));
    velmora.key("ctrl+a");
    velmora.type(ready.sim.token());
    EXPECT_TRUE(velmora.screenshot(Screenshot("filled-in")));
    ASSERT_NO_FATAL_FAILURE(FullRun(velmora));
    ASSERT_NO_FATAL_FAILURE(SaveResults(velmora));

    // Done ends the program with exit code 0.
    ASSERT_TRUE(velmora.click("push button", "Done"));
    EXPECT_EQ(velmora.waitForExit(30s), 0);
}

// Interrupting a run: the window shows "Interrupting..." at once and the engine stops
// within seconds, leaving "Interrupted: 40%"; then a full run, and a second interrupt.
TEST(WindowEndToEnd, InterruptingARunStopsIt) {
    ReadySim ready;
    VelmoraDriver velmora(VELMORA_PATH, SimEnvironment(ready.sim));
    ASSERT_TRUE(velmora.waitForWindow(60s));
    ASSERT_TRUE(FocusField(velmora, "text", "Dropbox folder location:"));
    velmora.key("ctrl+a");
    velmora.type(ready.sim.localFolder());
    ASSERT_TRUE(FocusField(velmora, "password text", "Dropbox access token:"));
    velmora.key("ctrl+a");
    velmora.type(ready.sim.token());
    ASSERT_NO_FATAL_FAILURE(InterruptedRun(velmora));
    ASSERT_NO_FATAL_FAILURE(FullRun(velmora));
    ASSERT_NO_FATAL_FAILURE(InterruptedRun(velmora));
}
