// The main window with real widgets: its states, progress texts, input checks, settings
// and the files its pages save. The controller's worker-thread calls are made from a real
// second thread.
#include <glib.h>
#include <gtest/gtest.h>
#include <gtkmm/messagedialog.h>
#include <gtkmm/window.h>

#include <filesystem>
#include <functional>
#include <thread>

#include "common/ApplicationName.h"
#include "common/Error.h"
#include "platform/Gui.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TempDir.h"
#include "ui/Balloon.h"
#include "ui/VelmoraDialog.h"
#include "windows/Settings.h"

using namespace testing_support;
using Velmora::Dialog;
namespace fs = std::filesystem;

namespace {

// Runs every event that is ready on the window thread, posted calls included.
void PumpPending() {
    while (g_main_context_pending(nullptr)) {
        g_main_context_iteration(nullptr, FALSE);
    }
}

TestResult Result(const char* name, std::int32_t outcome, double seconds) {
    TestResult result;
    result.name = name;
    result.outcome = outcome;
    result.seconds = seconds;
    return result;
}

const std::vector<TestResult>& FivePassed() {
    static const std::vector<TestResult> results{
        Result("Upload Folder", 1, 5.25), Result("Upload File", 1, 6.5),
        Result("Delete Cloud File", 1, 5.0), Result("Download File", 1, 7.125),
        Result("Delete Local File", 1, 5.5)};
    return results;
}

// A window on a fresh settings folder (the token goes to the test session's keyring), with
// an existing Dropbox folder at hand.
class DialogTest : public testing::Test {
  protected:
    void SetUp() override {
        if (!Windows::EnsureGtk()) {
            GTEST_SKIP() << "no display";
        }
        SetApplicationName("Velmora");
        g_setenv("XDG_CONFIG_HOME", _config.path().c_str(), TRUE);
        _dialog = std::make_unique<Dialog>();
        _dialog->show();
        PumpPending();
    }
    void TearDown() override {
        _dialog.reset();
        PumpPending();
    }

    // As the controller does it: from the run's worker thread; the window thread then
    // handles what was posted.
    void fromWorker(const std::function<void(Dialog&)>& call) {
        std::thread worker([&] { call(*_dialog); });
        worker.join();
        PumpPending();
    }
    std::string progressText() const { return _dialog->progress().getText(); }
    void fillIn(const std::string& folder, const std::string& token) {
        _dialog->dropboxFolderEdit().setText(folder);
        _dialog->accessTokenEdit().setText(token);
    }
    void press(Windows::ButtonControl& button) {
        button.Gtk::Button::clicked();
        PumpPending();
    }

    TempDir _config;
    TempDir _dropbox;
    std::unique_ptr<Dialog> _dialog;
};

// ---- States ----------------------------------------------------------------------------

enum class Call { Started, Interrupting, Interrupted, Failed, Done, Result };

struct StateCase {
    const char* name;
    std::vector<Call> calls;
    Dialog::State state;
    const char* caption;
    const char* progress;  // "" when the bar is hidden
    bool startShown;       // otherwise Interrupt is shown
    bool interruptEnabled;
    bool doneEnabled;
    bool clearEnabled;
    bool inputsEnabled;
    bool saveLinksShown;
    bool errant;  // a call was refused with an "Errant call!" report
};

void PrintTo(const StateCase& c, std::ostream* out) {
    *out << c.name;
}

class DialogStates : public DialogTest, public testing::WithParamInterface<StateCase> {};

TEST_P(DialogStates, CallsMoveTheWindowThroughItsStates) {
    const StateCase& c = GetParam();
    LogCapture log;
    std::size_t nextResult = 0;
    for (const Call call : c.calls) {
        switch (call) {
            case Call::Started:
                _dialog->onTestStarted();
                break;
            case Call::Interrupting:
                _dialog->onTestInterrupting();
                break;
            case Call::Interrupted:
                _dialog->onTestInterrupted();
                break;
            case Call::Failed:
                fromWorker([](Dialog& d) { d.onTestFailed(); });
                break;
            case Call::Done:
                _dialog->onTestDone();
                break;
            case Call::Result:
                fromWorker([&](Dialog& d) { d.addResult(FivePassed()[nextResult++ % 5]); });
                break;
        }
        PumpPending();
    }
    EXPECT_EQ(_dialog->state(), c.state);
    EXPECT_EQ(_dialog->get_title(), c.caption);
    if (*c.progress == '\0') {
        EXPECT_FALSE(_dialog->progress().get_visible());
    } else {
        EXPECT_TRUE(_dialog->progress().get_visible());
        EXPECT_EQ(progressText(), c.progress);
    }
    EXPECT_EQ(_dialog->startTestButton().get_visible(), c.startShown);
    EXPECT_EQ(_dialog->interruptButton().get_visible(), !c.startShown);
    if (!c.startShown) {
        EXPECT_EQ(_dialog->interruptButton().get_sensitive(), c.interruptEnabled);
    }
    EXPECT_EQ(_dialog->doneButton().get_sensitive(), c.doneEnabled);
    EXPECT_EQ(_dialog->isBusy(), !c.doneEnabled);
    EXPECT_EQ(_dialog->clearResultsButton().get_sensitive(), c.clearEnabled);
    EXPECT_EQ(_dialog->dropboxFolderEdit().get_sensitive(), c.inputsEnabled);
    EXPECT_EQ(_dialog->accessTokenEdit().get_sensitive(), c.inputsEnabled);
    EXPECT_EQ(_dialog->browseButton().get_sensitive(), c.inputsEnabled);
    EXPECT_EQ(_dialog->summaryPanel().saveLink().get_visible(), c.saveLinksShown);
    EXPECT_EQ(_dialog->detailsPanel().saveLink().get_visible(), c.saveLinksShown);
    EXPECT_EQ(log.messages().find("\"Errant call!\"") != std::string::npos, c.errant)
        << log.messages();
}

using C = Call;
INSTANTIATE_TEST_SUITE_P(
    Table, DialogStates,
    testing::Values(
        StateCase{
            "Fresh", {}, Dialog::Idle, "Velmora", "", true, false, true, false, true, false, false},
        StateCase{"Started",
                  {C::Started},
                  Dialog::Testing,
                  "Velmora: Testing...",
                  "Testing Dropbox: 0%",
                  false,
                  true,
                  false,
                  false,
                  false,
                  false,
                  false},
        StateCase{"Interrupting",
                  {C::Started, C::Result, C::Interrupting},
                  Dialog::Interrupting,
                  "Velmora: Interrupting...",
                  "Testing Dropbox: 20%",
                  false,
                  false,
                  false,
                  false,
                  false,
                  false,
                  false},
        StateCase{"InterruptedAfterTwo",
                  {C::Started, C::Result, C::Result, C::Interrupting, C::Interrupted},
                  Dialog::Interrupted,
                  "Velmora: Interrupted",
                  "Interrupted: 40%",
                  true,
                  false,
                  true,
                  true,
                  true,
                  true,
                  false},
        StateCase{"Failed",
                  {C::Started, C::Failed},
                  Dialog::Failed,
                  "Velmora: Failed",
                  "Failed to test Dropbox: Please check the \"Details\" tab",
                  false,
                  true,
                  false,
                  false,
                  false,
                  false,
                  false},
        StateCase{"FailedThenDone",
                  {C::Started, C::Failed, C::Done},
                  Dialog::Idle,
                  "Velmora",
                  "Failed to test Dropbox: Please check the \"Details\" tab",
                  true,
                  false,
                  true,
                  true,
                  true,
                  true,
                  false},
        StateCase{"FailedThenInterrupted",
                  {C::Started, C::Failed, C::Interrupted},
                  Dialog::Interrupted,
                  "Velmora: Interrupted",
                  "Interrupted: 0%",
                  true,
                  false,
                  true,
                  true,
                  true,
                  true,
                  false},
        StateCase{"FullRun",
                  {C::Started, C::Result, C::Result, C::Result, C::Result, C::Result, C::Done},
                  Dialog::Idle,
                  "Velmora",
                  "Done testing Dropbox",
                  true,
                  false,
                  true,
                  true,
                  true,
                  true,
                  false},
        StateCase{"RestartAfterInterrupt",
                  {C::Started, C::Result, C::Interrupting, C::Interrupted, C::Started},
                  Dialog::Testing,
                  "Velmora: Testing...",
                  "Testing Dropbox: 0%",
                  false,
                  true,
                  false,
                  true,
                  false,
                  false,
                  false},
        // Calls in a state that does not take them are reported and change nothing.
        StateCase{"InterruptingWhileIdle",
                  {C::Interrupting},
                  Dialog::Idle,
                  "Velmora",
                  "",
                  true,
                  false,
                  true,
                  false,
                  true,
                  false,
                  true},
        StateCase{"DoneWhileIdle",
                  {C::Done},
                  Dialog::Idle,
                  "Velmora",
                  "",
                  true,
                  false,
                  true,
                  false,
                  true,
                  false,
                  true},
        StateCase{"StartedTwice",
                  {C::Started, C::Started},
                  Dialog::Testing,
                  "Velmora: Testing...",
                  "Testing Dropbox: 0%",
                  false,
                  true,
                  false,
                  false,
                  false,
                  false,
                  true},
        StateCase{"FailedWhileInterrupting",
                  {C::Started, C::Interrupting, C::Failed},
                  Dialog::Interrupting,
                  "Velmora: Interrupting...",
                  "Testing Dropbox: 0%",
                  false,
                  false,
                  false,
                  false,
                  false,
                  false,
                  true}),
    [](const testing::TestParamInfo<StateCase>& info) { return std::string(info.param.name); });

TEST_F(DialogTest, ProgressTextsFollowTheResultsFromTheWorker) {
    _dialog->onTestStarted();
    EXPECT_EQ(progressText(), "Testing Dropbox: 0%");
    const char* const expected[] = {"Testing Dropbox: 20%", "Testing Dropbox: 40%",
                                    "Testing Dropbox: 60%", "Testing Dropbox: 80%",
                                    "Done testing Dropbox"};
    for (std::size_t i = 0; i < FivePassed().size(); ++i) {
        fromWorker([&](Dialog& d) { d.addResult(FivePassed()[i]); });
        EXPECT_EQ(progressText(), expected[i]);
        EXPECT_EQ(_dialog->summaryPanel().list().getItemCount(), static_cast<int>(i + 1));
    }
    _dialog->onTestDone();
    EXPECT_EQ(progressText(), "Done testing Dropbox");
    EXPECT_EQ(_dialog->get_title(), "Velmora");
}

// What the worker posted before the run ended is shown before the run's end is: the last
// result still counts in the interrupted percentage.
TEST_F(DialogTest, RunEndSeesEverythingTheWorkerPosted) {
    _dialog->onTestStarted();
    _dialog->onTestInterrupting();
    std::thread worker([&] {
        _dialog->addResult(FivePassed()[0]);
        _dialog->setTranscript("line one\r\nline two\r\n");
    });
    worker.join();
    _dialog->onTestInterrupted();  // nothing pumped in between
    EXPECT_EQ(progressText(), "Interrupted: 20%");
    EXPECT_EQ(_dialog->summaryPanel().list().getItemCount(), 1);
    EXPECT_EQ(_dialog->detailsPanel().getText(true), "line one\r\nline two");
}

TEST_F(DialogTest, CallsPostedForAWindowThatIsGoneAreDropped) {
    std::thread worker([&] {
        for (const TestResult& result : FivePassed()) {
            _dialog->addResult(result);
        }
        _dialog->onTestFailed();
    });
    worker.join();
    _dialog.reset();
    PumpPending();  // nothing may run against the destroyed window
    SUCCEED();
}

TEST_F(DialogTest, ClearResultsEmptiesThePagesAndHidesTheBar) {
    _dialog->onTestStarted();
    fromWorker([](Dialog& d) {
        d.addResult(FivePassed()[0]);
        d.setTranscript("Step\r\n");
    });
    _dialog->onTestDone();
    ASSERT_TRUE(_dialog->clearResultsButton().get_sensitive());
    press(_dialog->clearResultsButton());
    EXPECT_EQ(_dialog->summaryPanel().list().getItemCount(), 0);
    EXPECT_EQ(_dialog->detailsPanel().getText(false), "");
    EXPECT_FALSE(_dialog->progress().get_visible());
    EXPECT_TRUE(_dialog->programInfoLink().get_visible());
    EXPECT_FALSE(_dialog->clearResultsButton().get_sensitive());
    EXPECT_FALSE(_dialog->summaryPanel().saveLink().get_visible());
}
