// The main window with real widgets: its states, progress texts, input checks, settings
// and the files its pages save. The controller's worker-thread calls are made from a real
// second thread.
#include <glib.h>
#include <glibmm/main.h>
#include <gtest/gtest.h>
#include <gtkmm/filechooserdialog.h>
#include <gtkmm/label.h>
#include <gtkmm/messagedialog.h>
#include <gtkmm/window.h>

#include <ctime>
#include <filesystem>
#include <functional>
#include <regex>
#include <thread>

#include "common/ApplicationName.h"
#include "common/Error.h"
#include "gui/FileDialogs.h"
#include "gui/Gui.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TempDir.h"
#include "tests/ui/GuiTestSupport.h"
#include "ui/VelmoraDialog.h"
#include "windows/Keyring.h"
#include "windows/SettingsStore.h"

using namespace testing_support;
using Velmora::Dialog;
namespace fs = std::filesystem;

namespace {

// Runs every event that is ready on the window thread, posted calls included.
void PumpPending() {
    // Each pass dispatches what is ready without blocking (FALSE), and the loop checks again
    // afterwards. Events that a handler makes ready during this call are run too, and the call
    // returns only when the default context has nothing left.
    while (g_main_context_pending(nullptr)) {
        g_main_context_iteration(nullptr, FALSE);
    }
}

// Builds one TestResult from its three fields so the result tables below fit on a line each.
TestResult Result(const char* name, Outcome outcome, double seconds) {
    TestResult result;
    result.name = name;
    result.outcome = outcome;
    result.seconds = seconds;
    return result;
}

// Built once and shared by every test. Five results make each one a fifth of a run, which is why
// the progress texts step by 20%: two results give "40%", and the fifth gives "Done testing
// Dropbox" rather than a percentage.
const std::vector<TestResult>& FivePassed() {
    static const std::vector<TestResult> results{Result("Upload Folder", Outcome::Passed, 5.25),
                                                 Result("Upload File", Outcome::Passed, 6.5),
                                                 Result("Delete Cloud File", Outcome::Passed, 5.0),
                                                 Result("Download File", Outcome::Passed, 7.125),
                                                 Result("Delete Local File", Outcome::Passed, 5.5)};
    return results;
}

// Answers every file dialog as a user would: records what it offered, then chooses name
// in folder (a folder dialog: folder itself), or cancels when folder is empty.
struct AnswerFileDialogs {
    // The lambda copies folder and name, so the arguments need not outlive the constructor. It
    // writes into this object's fields, which the tests read only after the save or browse call
    // has returned.
    AnswerFileDialogs(const std::string& folder, const std::string& name)
        : hook([this, folder, name](Gtk::FileChooserDialog& dialog) {
              offeredFolder = dialog.get_current_folder();
              offeredName = dialog.get_current_name();
              // Each filter name is followed by "|", trailing bar included. Two filters give "Text
              // Files (*.txt)|All Files (*.*)|", the exact form the tests compare against.
              for (const Glib::RefPtr<Gtk::FileFilter>& filter : dialog.list_filters()) {
                  filters += filter->get_name() + "|";
              }
              overwritePrompt = dialog.get_do_overwrite_confirmation();
              // The offered folder, name, filters and overwrite flag are recorded before this
              // check. A cancelled dialog still shows what it offered, and
              // CancelledSaveWritesNothing relies on that through the filters.
              if (folder.empty()) {
                  dialog.response(Gtk::RESPONSE_CANCEL);
                  return;
              }
              // The handler is connected before set_current_folder, so the change of folder cannot
              // be missed. It captures the dialog by reference, which holds only while the dialog
              // is still running.
              if (dialog.get_action() == Gtk::FILE_CHOOSER_ACTION_SELECT_FOLDER) {
                  // The chooser moves to a folder asynchronously: answer once it is there.
                  dialog.signal_current_folder_changed().connect(
                      [&dialog] { dialog.response(Gtk::RESPONSE_ACCEPT); });
                  dialog.set_current_folder(folder);
                  return;
              }
              // A save dialog takes the folder first and then the name, and the answer is given at
              // once.
              dialog.set_current_folder(folder);
              dialog.set_current_name(name);
              dialog.response(Gtk::RESPONSE_ACCEPT);
          }) {}
    // Folder the dialog first offered, before the hook moved it; compared with the field text or
    // the documents folder.
    std::string offeredFolder;
    std::string offeredName;
    // Filter names in the dialog's order, each followed by "|".
    std::string filters;
    bool overwritePrompt = false;
    Windows::FileDialogTestHook hook;
};

// The title and text of a balloon, read off its labels.
struct ShownBalloon {
    std::string title;
    std::string text;
};

// Walks the widget tree depth first, parent before children, appending the text of every label it
// meets. The order of texts therefore follows the order of the containers' children.
void CollectLabels(Gtk::Widget& widget, std::vector<std::string>& texts) {
    if (auto* label = dynamic_cast<Gtk::Label*>(&widget)) {
        texts.push_back(label->get_text());
    }
    if (auto* container = dynamic_cast<Gtk::Container*>(&widget)) {
        for (Gtk::Widget* child : container->get_children()) {
            CollectLabels(*child, texts);
        }
    }
}

// The stored token, removed from the keyring.
void ForgetStoredToken() {
    // Called before and after each test, so no token stored by one test is seen by the next.
    Windows::Keyring::Forget(Windows::kDropboxAccessTokenEntry);
}

// A window on a fresh settings folder and an empty token in the keyring (this program runs
// in a D-Bus session and keyring of its own), with an existing Dropbox folder at hand.
class DialogTest : public testing::Test {
  protected:
    // GTEST_SKIP leaves SetUp at once, so without a display no window is built. The name and
    // config folder are set before the Dialog is made, because its caption ("Velmora") and the
    // settings it reads and writes come after them.
    void SetUp() override {
        if (!Windows::EnsureGtk()) {
            GTEST_SKIP() << "no display";
        }
        SetApplicationName("Velmora");
        g_setenv("XDG_CONFIG_HOME", _config.path().c_str(), TRUE);
        ForgetStoredToken();
        _dialog = std::make_unique<Dialog>();
        _dialog->show();
        // Lets the window finish showing before a test touches it.
        PumpPending();
    }
    // The window is destroyed before pumping, so anything it posted runs or is dropped with no
    // window left. The token is removed last because the window may have stored it while being
    // destroyed.
    void TearDown() override {
        _dialog.reset();
        PumpPending();
        ForgetStoredToken();
    }

    // As the controller does it: from the run's worker thread; the window thread then
    // handles what was posted.
    void fromWorker(const std::function<void(Dialog&)>& call) {
        // The lambda captures call by reference, which is sound because the thread is joined
        // before fromWorker returns. Joining before pumping means everything the worker posted is
        // queued before the window thread runs it.
        std::thread worker([&] { call(*_dialog); });
        worker.join();
        PumpPending();
    }
    std::string progressText() const { return _dialog->progress().windowText(); }
    // Whether the keyring comes to hold token while the window's events flow.
    static bool storedTokenBecomes(const std::string& token) {
        // Used where the token is stored without the window waiting for the keyring. PumpUntil
        // keeps events flowing while it checks, and the result says whether the setting reached
        // the token.
        return ui_test::PumpUntil(
            [&] { return Windows::GetProfileString("Settings", "DropboxAccessToken") == token; });
    }
    // The balloon the window shows at anchor, if any.
    std::optional<ShownBalloon> BalloonAt(Gtk::Widget& anchor) const {
        // Gives nothing when no balloon exists, when one is closing, or when it points at another
        // widget. The const_casts are needed only because get_relative_to and the label walk take
        // non-const objects.
        const Windows::BalloonMessage* const balloon = _dialog->balloon();
        if (balloon == nullptr || balloon->isClosing() ||
            const_cast<Windows::BalloonMessage*>(balloon)->get_relative_to() != &anchor) {
            return std::nullopt;
        }
        std::vector<std::string> texts;
        CollectLabels(const_cast<Windows::BalloonMessage&>(*balloon), texts);
        // The title comes from the balloon itself. The text is the last non-empty label that
        // differs from the title, so a balloon with one body label gives exactly that label.
        ShownBalloon shown{balloon->title(), ""};
        for (const std::string& text : texts) {
            if (text != shown.title && !text.empty()) {
                shown.text = text;
            }
        }
        return shown;
    }
    // Only sets the field texts; nothing is checked or saved until a button is pressed.
    void fillIn(const std::string& folder, const std::string& token) {
        _dialog->dropboxFolderEdit().setText(folder);
        _dialog->accessTokenEdit().setText(token);
    }
    // The qualified call uses Gtk::Button's clicked, which emits the click as a user press would.
    // Pumping then runs the handlers and anything they posted.
    void press(Windows::ButtonControl& button) {
        button.Gtk::Button::clicked();
        PumpPending();
    }

    // Declared before _dialog, so both folders are removed only after the window is destroyed.
    TempDir _config;
    TempDir _dropbox;
    // Reset and rebuilt by tests that need a second window; TearDown also resets it.
    std::unique_ptr<Dialog> _dialog;
};

}  // namespace

// ---- States ----------------------------------------------------------------------------

namespace {

// Each value is one call in the state test's switch. Failed and Result are made from a worker
// thread, as the controller makes them, and the other calls come from the window thread.
enum class Call { Started, Interrupting, Interrupted, Failed, Done, Result };

// One row of the state table. Designated initializers must follow this declaration order, and any
// flag a row leaves out stays false.
struct StateCase {
    const char* name;
    std::vector<Call> calls = {};
    Dialog::State state;
    const char* caption;
    const char* progress = "";  // "" when the bar is hidden
    // What the window shows after the calls; what a case does not name is off.
    bool startShown = false;  // otherwise Interrupt is shown
    bool interruptEnabled = false;
    bool doneEnabled = false;
    bool clearEnabled = false;
    bool inputsEnabled = false;
    bool saveLinksShown = false;
    bool errant = false;  // a call was refused with an "Errant call!" report
};

// Makes GoogleTest name a failing row by its name instead of dumping the struct's bytes.
void PrintTo(const StateCase& c, std::ostream* out) {
    *out << c.name;
}

class DialogStates : public DialogTest, public testing::WithParamInterface<StateCase> {};

}  // namespace

TEST_P(DialogStates, CallsMoveTheWindowThroughItsStates) {
    const StateCase& c = GetParam();
    LogCapture log;
    // Cycles through the five results with % 5, so a row with more than five Result calls would
    // reuse them from the first.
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
                // Capturing nextResult by reference is sound because fromWorker joins the thread
                // before returning.
                fromWorker([&](Dialog& d) { d.addResult(FivePassed()[nextResult++ % 5]); });
                break;
        }
        // Settling after every call lets each call see the state the previous one left.
        PumpPending();
    }
    EXPECT_EQ(_dialog->state(), c.state);
    EXPECT_EQ(_dialog->get_title(), c.caption);
    // An empty progress string means the bar must be hidden, and its text is then not compared.
    if (*c.progress == '\0') {
        EXPECT_FALSE(_dialog->progress().get_visible());
    } else {
        EXPECT_TRUE(_dialog->progress().get_visible());
        EXPECT_EQ(progressText(), c.progress);
    }
    EXPECT_EQ(_dialog->startTestButton().get_visible(), c.startShown);
    // Interrupt is shown exactly when Start is hidden. Its enabled flag is compared only when it
    // is shown.
    EXPECT_EQ(_dialog->interruptButton().get_visible(), !c.startShown);
    if (!c.startShown) {
        EXPECT_EQ(_dialog->interruptButton().get_sensitive(), c.interruptEnabled);
    }
    EXPECT_EQ(_dialog->doneButton().get_sensitive(), c.doneEnabled);
    // In every row the window counts as busy exactly when Done is disabled.
    EXPECT_EQ(_dialog->isBusy(), !c.doneEnabled);
    EXPECT_EQ(_dialog->clearResultsButton().get_sensitive(), c.clearEnabled);
    EXPECT_EQ(_dialog->dropboxFolderEdit().get_sensitive(), c.inputsEnabled);
    EXPECT_EQ(_dialog->accessTokenEdit().get_sensitive(), c.inputsEnabled);
    EXPECT_EQ(_dialog->browseButton().get_sensitive(), c.inputsEnabled);
    EXPECT_EQ(_dialog->summaryPanel().saveLink().get_visible(), c.saveLinksShown);
    EXPECT_EQ(_dialog->detailsPanel().saveLink().get_visible(), c.saveLinksShown);
    // Matches the quoted message, so the row's errant flag says whether any call was refused. The
    // full log is printed on a mismatch.
    EXPECT_EQ(log.messages().find("\"Errant call!\"") != std::string::npos, c.errant)
        << log.messages();
}

using C = Call;
// Worked rows: InterruptedAfterTwo has two of five results, giving "Interrupted: 40%".
// FailedThenInterrupted has none, giving "0%". After Failed, Interrupt stays enabled while the
// inputs stay off, and Done then returns to Idle keeping the failure text. The last four rows make
// a call in a state that refuses it, expecting the state of the previous call and an errant
// report.
INSTANTIATE_TEST_SUITE_P(
    Table, DialogStates,
    testing::Values(
        StateCase{.name = "Fresh",
                  .state = Dialog::Idle,
                  .caption = "Velmora",
                  .startShown = true,
                  .doneEnabled = true,
                  .inputsEnabled = true},
        StateCase{.name = "Started",
                  .calls = {C::Started},
                  .state = Dialog::Testing,
                  .caption = "Velmora: Testing...",
                  .progress = "Testing Dropbox: 0%",
                  .interruptEnabled = true},
        StateCase{.name = "Interrupting",
                  .calls = {C::Started, C::Result, C::Interrupting},
                  .state = Dialog::Interrupting,
                  .caption = "Velmora: Interrupting...",
                  .progress = "Testing Dropbox: 20%"},
        StateCase{.name = "InterruptedAfterTwo",
                  .calls = {C::Started, C::Result, C::Result, C::Interrupting, C::Interrupted},
                  .state = Dialog::Interrupted,
                  .caption = "Velmora: Interrupted",
                  .progress = "Interrupted: 40%",
                  .startShown = true,
                  .doneEnabled = true,
                  .clearEnabled = true,
                  .inputsEnabled = true,
                  .saveLinksShown = true},
        StateCase{.name = "Failed",
                  .calls = {C::Started, C::Failed},
                  .state = Dialog::Failed,
                  .caption = "Velmora: Failed",
                  .progress = "Failed to test Dropbox: Please check the \"Details\" tab",
                  .interruptEnabled = true},
        StateCase{.name = "FailedThenDone",
                  .calls = {C::Started, C::Failed, C::Done},
                  .state = Dialog::Idle,
                  .caption = "Velmora",
                  .progress = "Failed to test Dropbox: Please check the \"Details\" tab",
                  .startShown = true,
                  .doneEnabled = true,
                  .clearEnabled = true,
                  .inputsEnabled = true,
                  .saveLinksShown = true},
        StateCase{.name = "FailedThenInterrupted",
                  .calls = {C::Started, C::Failed, C::Interrupted},
                  .state = Dialog::Interrupted,
                  .caption = "Velmora: Interrupted",
                  .progress = "Interrupted: 0%",
                  .startShown = true,
                  .doneEnabled = true,
                  .clearEnabled = true,
                  .inputsEnabled = true,
                  .saveLinksShown = true},
        StateCase{
            .name = "FullRun",
            .calls = {C::Started, C::Result, C::Result, C::Result, C::Result, C::Result, C::Done},
            .state = Dialog::Idle,
            .caption = "Velmora",
            .progress = "Done testing Dropbox",
            .startShown = true,
            .doneEnabled = true,
            .clearEnabled = true,
            .inputsEnabled = true,
            .saveLinksShown = true},
        // Clear results stays off for the whole of a run, even with an earlier run's results.
        StateCase{.name = "RestartAfterInterrupt",
                  .calls = {C::Started, C::Result, C::Interrupting, C::Interrupted, C::Started},
                  .state = Dialog::Testing,
                  .caption = "Velmora: Testing...",
                  .progress = "Testing Dropbox: 0%",
                  .interruptEnabled = true},
        StateCase{.name = "InterruptingTheSecondRun",
                  .calls = {C::Started, C::Result, C::Done, C::Started, C::Interrupting},
                  .state = Dialog::Interrupting,
                  .caption = "Velmora: Interrupting...",
                  .progress = "Testing Dropbox: 0%"},
        // Calls in a state that does not take them are reported and change nothing.
        StateCase{.name = "InterruptingWhileIdle",
                  .calls = {C::Interrupting},
                  .state = Dialog::Idle,
                  .caption = "Velmora",
                  .startShown = true,
                  .doneEnabled = true,
                  .inputsEnabled = true,
                  .errant = true},
        StateCase{.name = "DoneWhileIdle",
                  .calls = {C::Done},
                  .state = Dialog::Idle,
                  .caption = "Velmora",
                  .startShown = true,
                  .doneEnabled = true,
                  .inputsEnabled = true,
                  .errant = true},
        StateCase{.name = "StartedTwice",
                  .calls = {C::Started, C::Started},
                  .state = Dialog::Testing,
                  .caption = "Velmora: Testing...",
                  .progress = "Testing Dropbox: 0%",
                  .interruptEnabled = true,
                  .errant = true},
        StateCase{.name = "FailedWhileInterrupting",
                  .calls = {C::Started, C::Interrupting, C::Failed},
                  .state = Dialog::Interrupting,
                  .caption = "Velmora: Interrupting...",
                  .progress = "Testing Dropbox: 0%",
                  .errant = true}),
    [](const testing::TestParamInfo<StateCase>& info) { return std::string(info.param.name); });

// Each result from the worker moves the bar by one fifth and adds one row to the summary list.
// Result i (from zero) gives (i+1)*20%, and the fifth gives the done text instead of 100%.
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
    // The run's end keeps the done text and puts the caption back to the plain name.
    _dialog->onTestDone();
    EXPECT_EQ(progressText(), "Done testing Dropbox");
    EXPECT_EQ(_dialog->get_title(), "Velmora");
}

// What the worker posted before the run ended is shown before the run's end is: the last
// result still counts in the interrupted percentage.
TEST_F(DialogTest, RunEndSeesEverythingTheWorkerPosted) {
    // The worker posts a result and a transcript while the run is interrupting. Nothing is pumped
    // before onTestInterrupted, so these checks hold only if it first handles what was already
    // posted.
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
    // The transcript was given with a trailing "\r\n". getText(true) returns it without that
    // trailing line end, while the inner "\r\n" is kept.
    EXPECT_EQ(_dialog->detailsPanel().getText(true), "line one\r\nline two");
}

// The worker posts five results and a failure with no run started. The window is then destroyed
// before any of them is handled.
TEST_F(DialogTest, CallsPostedForAWindowThatIsGoneAreDropped) {
    std::thread worker([&] {
        for (const TestResult& result : FivePassed()) {
            _dialog->addResult(result);
        }
        _dialog->onTestFailed();
    });
    worker.join();
    _dialog.reset();
    // Nothing may run against the destroyed window (the sanitizer builds catch a use).
    PumpPending();
    // After one pump nothing may be left queued, so every posted call was either run or dropped.
    EXPECT_FALSE(g_main_context_pending(nullptr));
}

// A finished run with one result and a transcript is cleared. The bar is hidden and the program
// info link comes back in its place.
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
    // With nothing left to clear, the button and the save link turn off.
    EXPECT_FALSE(_dialog->clearResultsButton().get_sensitive());
    EXPECT_FALSE(_dialog->summaryPanel().saveLink().get_visible());
}

// ---- Inputs and settings ---------------------------------------------------------------

namespace {

// One bad-input row. Folder and token are typed as given, except that "@" becomes the test's
// existing Dropbox folder.
struct InputCase {
    const char* name;
    const char* folder;  // "@" stands for an existing folder
    const char* token;
    const char* balloonTitle;
    bool atTokenField;  // otherwise at the folder field
};

void PrintTo(const InputCase& c, std::ostream* out) {
    *out << c.name;
}

class DialogInputs : public DialogTest, public testing::WithParamInterface<InputCase> {};

}  // namespace

// Both counters must stay at zero: a bad field is caught before the token check runs, so neither
// the check nor the start signal fires.
TEST_P(DialogInputs, StartWithBadInputShowsABalloonAndStartsNothing) {
    const InputCase& c = GetParam();
    std::string folder = c.folder;
    if (folder == "@") {
        folder = _dropbox.path();
    }
    fillIn(folder, c.token);
    int checks = 0;
    int starts = 0;
    _dialog->checkAccessToken().connect([&](Velmora::MainWindow&, const char*) { ++checks; });
    _dialog->startTest().connect([&](Velmora::MainWindow&, const char*, const char*) { ++starts; });
    press(_dialog->startTestButton());
    // Both arms are cast to Gtk::Widget& so the conditional has one type.
    const std::optional<ShownBalloon> balloon =
        BalloonAt(c.atTokenField ? static_cast<Gtk::Widget&>(_dialog->accessTokenEdit())
                                 : static_cast<Gtk::Widget&>(_dialog->dropboxFolderEdit()));
    ASSERT_TRUE(balloon.has_value());
    EXPECT_EQ(balloon->title, c.balloonTitle);
    // The field the balloon points at also takes the focus.
    EXPECT_TRUE(c.atTokenField ? _dialog->accessTokenEdit().has_focus()
                               : _dialog->dropboxFolderEdit().has_focus());
    EXPECT_EQ(checks, 0);
    EXPECT_EQ(starts, 0);
    EXPECT_EQ(_dialog->state(), Dialog::Idle);
    // A refused start leaves both the window's folder and the stored setting empty.
    EXPECT_EQ(_dialog->dropboxFolder(), "");  // nothing taken from the fields
    EXPECT_EQ(Windows::GetProfileString("Settings", "DropboxFolder"), "");
}

// Folders and tokens made only of spaces or tabs count as empty, so they get the same titles as
// empty ones. A folder that does not exist gets its own title.
INSTANTIATE_TEST_SUITE_P(
    Table, DialogInputs,
    testing::Values(InputCase{"EmptyFolder", "", "sl.token", "No Dropbox Folder", false},
                    InputCase{"FolderOfSpaces", "   ", "sl.token", "No Dropbox Folder", false},
                    InputCase{"MissingFolder", "/nonexistent/velmora/Dropbox", "sl.token",
                              "Invalid Dropbox Folder", false},
                    InputCase{"EmptyToken", "@", "", "No Dropbox Access Token", true},
                    InputCase{"TokenOfSpaces", "@", " \t ", "No Dropbox Access Token", true}),
    [](const testing::TestParamInfo<InputCase>& info) { return std::string(info.param.name); });

// validate(true) shows the balloon but leaves the field text exactly as typed.
TEST_F(DialogTest, MissingFolderBalloonText) {
    fillIn("/nonexistent/velmora", "sl.token");
    EXPECT_FALSE(_dialog->validate(true));
    const auto balloon = BalloonAt(_dialog->dropboxFolderEdit());
    ASSERT_TRUE(balloon.has_value());
    EXPECT_EQ(balloon->text, "Unable to access the folder provided. Please ensure that it exists.");
    EXPECT_EQ(_dialog->dropboxFolderEdit().get_text(), "/nonexistent/velmora");
}

// validate(false) returns the same verdict without showing anything.
TEST_F(DialogTest, SilentValidationShowsNothing) {
    fillIn("", "");
    EXPECT_FALSE(_dialog->validate(false));
    EXPECT_FALSE(BalloonAt(_dialog->dropboxFolderEdit()).has_value());
}

// The token is trimmed before the check, so "  short  " reaches the handler as "short". The error
// thrown there becomes the balloon text with a full stop and a hint about "Get" added. The run is
// not started and neither setting is saved.
TEST_F(DialogTest, RejectedTokenLeavesTheStateAndSavesNothing) {
    fillIn(_dropbox.path(), "  short  ");
    std::string checked;
    int starts = 0;
    _dialog->checkAccessToken().connect([&](Velmora::MainWindow&, const char* token) {
        checked = token;
        throw Brisvane::Error("The access token is too short");
    });
    _dialog->startTest().connect([&](Velmora::MainWindow&, const char*, const char*) { ++starts; });
    press(_dialog->startTestButton());
    EXPECT_EQ(checked, "short");
    EXPECT_EQ(starts, 0);
    EXPECT_EQ(_dialog->state(), Dialog::Idle);
    EXPECT_EQ(_dialog->get_title(), "Velmora");
    EXPECT_TRUE(_dialog->startTestButton().get_visible());
    EXPECT_TRUE(_dialog->accessTokenEdit().has_focus());
    const auto balloon = BalloonAt(_dialog->accessTokenEdit());
    ASSERT_TRUE(balloon.has_value());
    EXPECT_EQ(balloon->title, "Invalid Dropbox Access Token");
    EXPECT_EQ(balloon->text,
              "The access token is too short.\n\nClick the \"Get\" button to get a new access "
              "token.");
    EXPECT_EQ(Windows::GetProfileString("Settings", "DropboxFolder"), "");
    EXPECT_EQ(Windows::GetProfileString("Settings", "DropboxAccessToken"), "");
}

// Spaces and tabs around both inputs are removed before they are passed on. The folder must
// already be saved when the start signal fires.
TEST_F(DialogTest, AcceptedInputsAreTrimmedSavedAndStartTheRun) {
    const std::string token = "sl.AcceptedToken0123456789abcdefghijklmnop";
    fillIn("  " + _dropbox.path() + " ", " " + token + "\t");
    std::string startedFolder;
    std::string startedToken;
    _dialog->startTest().connect([&](Velmora::MainWindow&, const char* folder, const char* t) {
        startedFolder = folder;
        startedToken = t;
        // Saved before the run starts.
        EXPECT_EQ(Windows::GetProfileString("Settings", "DropboxFolder"), _dropbox.path());
    });
    press(_dialog->startTestButton());
    EXPECT_EQ(startedFolder, _dropbox.path());
    EXPECT_EQ(startedToken, token);
    // The keyring takes it without the window waiting.
    EXPECT_TRUE(storedTokenBecomes(token));
}

// With an empty token, Done closes with RESPONSE_OK at once. No balloon is shown, and even the
// valid folder is not saved.
TEST_F(DialogTest, DoneWithAnEmptyTokenClosesAndSavesNothing) {
    fillIn(_dropbox.path(), "");
    int response = 0;
    _dialog->signal_response().connect([&](int id) { response = id; });
    press(_dialog->doneButton());
    EXPECT_EQ(response, Gtk::RESPONSE_OK);
    EXPECT_FALSE(BalloonAt(_dialog->accessTokenEdit()).has_value());
    EXPECT_EQ(Windows::GetProfileString("Settings", "DropboxFolder"), "");
    EXPECT_EQ(Windows::GetProfileString("Settings", "DropboxAccessToken"), "");
}

// The response arrives only after the token is kept, so the test pumps until it comes instead of
// reading it right after the press.
TEST_F(DialogTest, DoneWithGoodInputsSavesBothAndClosesOnceTheTokenIsKept) {
    fillIn(_dropbox.path(), "sl.DoneToken0123456789abcdefghijklmnopqr");
    int response = 0;
    _dialog->signal_response().connect([&](int id) { response = id; });
    press(_dialog->doneButton());
    EXPECT_TRUE(ui_test::PumpUntil([&] { return response != 0; }));
    EXPECT_EQ(response, Gtk::RESPONSE_OK);
    EXPECT_EQ(Windows::GetProfileString("Settings", "DropboxFolder"), _dropbox.path());
    EXPECT_EQ(Windows::GetProfileString("Settings", "DropboxAccessToken"),
              "sl.DoneToken0123456789abcdefghijklmnopqr");
}

// The setting is written before a second Dialog replaces the one from SetUp. The new window fills
// its field from the stored folder while it is constructed.
TEST_F(DialogTest, StoredSettingsFillTheFieldsOfTheNextWindow) {
    ASSERT_TRUE(Windows::WriteProfileString("Settings", "DropboxFolder", _dropbox.path()));
    _dialog = std::make_unique<Dialog>();
    EXPECT_EQ(_dialog->dropboxFolderEdit().get_text(), _dropbox.path());
}

// The field's surrounding spaces are removed before the folder is offered, so " /tmp " gives
// "/tmp". The chosen folder is saved at once, and the token is not.
TEST_F(DialogTest, BrowsedFolderIsShownAndSavedAtOnce) {
    const AnswerFileDialogs answer(_dropbox.path(), "");
    fillIn(" /tmp ", "");
    press(_dialog->browseButton());
    EXPECT_EQ(answer.offeredFolder, "/tmp");
    EXPECT_EQ(_dialog->dropboxFolderEdit().get_text(), _dropbox.path());
    EXPECT_EQ(Windows::GetProfileString("Settings", "DropboxFolder"), _dropbox.path());
    EXPECT_EQ(Windows::GetProfileString("Settings", "DropboxAccessToken"), "");
}

// Pumping lets the call's effects reach the field. The token is masked, the field takes the focus,
// and the keyring receives it without the window waiting.
TEST_F(DialogTest, NewAccessTokenIsFilledInMaskedSelectedAndSaved) {
    const std::string token = "sl.FromTheRelay0123456789abcdefghijklmnop";
    _dialog->setAccessToken(token);
    PumpPending();
    EXPECT_EQ(_dialog->accessTokenEdit().get_text(), token);
    EXPECT_FALSE(_dialog->accessTokenEdit().get_visibility());
    EXPECT_TRUE(_dialog->accessTokenEdit().has_focus());
    EXPECT_TRUE(storedTokenBecomes(token));
}

// A message given to showMessage appears as a balloon pointing at the start button.
TEST_F(DialogTest, ShowMessageIsABalloonAtTheStartButton) {
    _dialog->showMessage("Unable to Test", "Dropbox is not running on this computer.");
    const auto balloon = BalloonAt(_dialog->startTestButton());
    ASSERT_TRUE(balloon.has_value());
    EXPECT_EQ(balloon->title, "Unable to Test");
    EXPECT_EQ(balloon->text, "Dropbox is not running on this computer.");
}

// ---- Saving the pages ------------------------------------------------------------------

TEST_F(DialogTest, ResultsAreSavedAsCsvThroughTheSaveDialog) {
    // Durations are written with two decimals: 12.5 gives "12.50" and 0.004 gives "0.00". A result
    // that was not judged shows "N/A" and leaves its duration field empty. The file has no line
    // end after its last row, and the save dialog asks before overwriting.
    TempDir out;
    const std::string path = out.file("results.csv");
    const AnswerFileDialogs answer(out.path(), "results.csv");
    _dialog->onTestStarted();
    fromWorker([](Dialog& d) {
        d.addResult(Result("Upload File", Outcome::Passed, 12.5));
        d.addResult(Result("Download File", Outcome::NotJudged, 0.0));
        d.addResult(Result("Delete Local File", Outcome::Failed, 0.004));
    });
    _dialog->onTestDone();
    EXPECT_TRUE(_dialog->summaryPanel().save());
    EXPECT_EQ(answer.filters, "CSV Files (*.csv)|Text Files (*.txt)|All Files (*.*)|");
    EXPECT_TRUE(answer.overwritePrompt);
    EXPECT_EQ(ReadAll(path),
              "\"Test\",\"Description\",\"Result\",\"Duration (s)\"\n"
              "\"Upload File\",\"Check that Dropbox uploads a new file to the cloud\","
              "\"Passed\",\"12.50\"\n"
              "\"Download File\",\"Check that Dropbox downloads a new file from the cloud\","
              "\"N/A\",\n"
              "\"Delete Local File\",\"Check that a file removed from the Dropbox folder is "
              "removed from the cloud\",\"Failed\",\"0.00\"");
}

// With no results only the header row is written, again with no line end after it.
TEST_F(DialogTest, EmptyResultsSaveTheHeaderAlone) {
    TempDir out;
    const AnswerFileDialogs answer(out.path(), "empty.csv");
    EXPECT_TRUE(_dialog->summaryPanel().save());
    EXPECT_EQ(ReadAll(out.file("empty.csv")),
              "\"Test\",\"Description\",\"Result\",\"Duration (s)\"");
}

// A cancelled dialog makes save return false, and the recorded filters show the dialog was still
// shown.
TEST_F(DialogTest, CancelledSaveWritesNothing) {
    const AnswerFileDialogs answer("", "");
    EXPECT_FALSE(_dialog->summaryPanel().save());
    EXPECT_FALSE(answer.filters.empty());  // the dialog was shown
}

// Blank lines and spaces at both ends of the transcript are dropped, and each "\r\n" becomes "\n".
// The transcript dialog offers only the text and all-files filters.
TEST_F(DialogTest, TranscriptIsSavedTrimmedWithPlainLineEnds) {
    TempDir out;
    const std::string path = out.file("transcript.txt");
    const AnswerFileDialogs answer(out.path(), "transcript.txt");
    fromWorker([](Dialog& d) {
        d.setTranscript("\r\n  2026/12/13 01:00:00 Start\r\n2026/12/13 01:00:05 Done \r\n\r\n");
    });
    EXPECT_TRUE(_dialog->detailsPanel().save());
    EXPECT_EQ(answer.filters, "Text Files (*.txt)|All Files (*.*)|");
    EXPECT_EQ(ReadAll(path), "2026/12/13 01:00:00 Start\n2026/12/13 01:00:05 Done");
}

// A file that cannot be written: a warning box over the window names it and the reason.
TEST_F(DialogTest, SaveFailureIsReportedInAMessageBox) {
    // A folder where no file can be made, not even by root.
    const std::string path = "/proc/velmora-results.csv";
    // The timer is armed before save, so it can answer the box while save is waiting. It polls
    // every 20 ms for a visible message box, records the box's title and text, answers OK and
    // returns false to stop. Returning true keeps it polling.
    const AnswerFileDialogs save("/proc", "velmora-results.csv");
    std::string text;
    std::string title;
    sigc::connection answer = Glib::signal_timeout().connect(
        [&]() {
            for (Gtk::Window* window : Gtk::Window::list_toplevels()) {
                auto* box = dynamic_cast<Gtk::MessageDialog*>(window);
                if (box != nullptr && box->get_visible()) {
                    title = box->get_title();
                    text = box->property_text().get_value();
                    box->response(Gtk::RESPONSE_OK);
                    return false;
                }
            }
            return true;
        },
        20);
    EXPECT_FALSE(_dialog->summaryPanel().save());
    // Disconnected in case no box appeared, so the timer cannot outlive the locals it writes to.
    answer.disconnect();
    EXPECT_EQ(title, "Velmora");
    EXPECT_EQ(text,
              "Unable to save the results to file \"" + path + "\": Unable to open the file.");
}

// ---- What the save dialogs offer -------------------------------------------------------

namespace {

// One save-dialog row: which page is saved, the name typed into the dialog and the file expected
// on disk.
struct SaveCase {
    const char* name;
    bool results;          // otherwise the transcript
    const char* typed;     // the name the user gives
    const char* expected;  // the file written
};

void PrintTo(const SaveCase& c, std::ostream* out) {
    *out << c.name;
}

class SaveDialogs : public DialogTest, public testing::WithParamInterface<SaveCase> {};

// The user's documents folder as GLib knows it, or the home folder when there is none.
std::string DocumentsOrHome() {
    const char* const documents = g_get_user_special_dir(G_USER_DIRECTORY_DOCUMENTS);
    return documents != nullptr && fs::is_directory(documents) ? documents : g_get_home_dir();
}

}  // namespace

// The dialog must offer a name carrying the local time, in the documents folder. A typed name
// without an extension gets the page's own: ".csv" for results, ".txt" for the transcript.
TEST_P(SaveDialogs, OfferADatedNameInTheDocumentsAndCompleteTheExtension) {
    const SaveCase& c = GetParam();
    TempDir out;
    const AnswerFileDialogs answer(out.path(), c.typed);
    EXPECT_TRUE(c.results ? _dialog->summaryPanel().save() : _dialog->detailsPanel().save());
    EXPECT_EQ(answer.offeredFolder, DocumentsOrHome());
    // The time in the name runs only to the minute, with hyphens between the date fields and
    // between hour and minute.
    const std::string pattern = c.results ? R"(Velmora results \d{4}-\d\d-\d\d \d\d-\d\d\.csv)"
                                          : R"(Velmora transcript \d{4}-\d\d-\d\d \d\d-\d\d\.txt)";
    EXPECT_TRUE(std::regex_match(answer.offeredName, std::regex(pattern))) << answer.offeredName;
    EXPECT_TRUE(fs::exists(out.file(c.expected))) << c.expected;
    // When an extension was added, no file may exist under the bare typed name.
    if (std::string(c.typed) != c.expected) {
        EXPECT_FALSE(fs::exists(out.file(c.typed)));
    }
}

// "plain.txt" keeps its own extension even for results. ".log" counts as a name with no extension,
// so it becomes ".log.txt".
INSTANTIATE_TEST_SUITE_P(
    Table, SaveDialogs,
    testing::Values(SaveCase{"ResultsWithoutExtension", true, "my results", "my results.csv"},
                    SaveCase{"ResultsAsText", true, "plain.txt", "plain.txt"},
                    SaveCase{"TranscriptWithoutExtension", false, "run log", "run log.txt"},
                    SaveCase{"HiddenNameIsNoExtension", false, ".log", ".log.txt"}),
    [](const testing::TestParamInfo<SaveCase>& info) { return std::string(info.param.name); });

// tm_year counts years from 1900 and tm_mon counts months from zero. tm_isdst = -1 lets mktime
// decide on daylight saving itself.
TEST(SuggestedSaveName, UsesTheLocalDateAndTimeToTheMinute) {
    std::tm local{};
    local.tm_year = 2026 - 1900;
    local.tm_mon = 11;
    local.tm_mday = 13;
    local.tm_hour = 8;
    local.tm_min = 20;
    local.tm_sec = 59;
    local.tm_isdst = -1;
    const std::string path =
        Velmora::ResultsPanel::SuggestedPath("Velmora results", ".csv", std::mktime(&local));
    // The 59 seconds are dropped, not rounded, so 08:20:59 appears as "08-20".
    EXPECT_EQ(fs::path(path).filename(), "Velmora results 2026-12-13 08-20.csv");
}
