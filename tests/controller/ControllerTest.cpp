// The controller with a recording window in place of the GTK one, and the engine on a fake
// clock against dropbox-sim: each run takes a fraction of a second. The test's main thread
// is the window's thread; its pumped wait dispatches what the worker posts to it.
#include <glibmm/main.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "common/Error.h"
#include "common/Files.h"
#include "controller/Controller.h"
#include "tests/controller/RecordingWindow.h"
#include "tests/support/DropboxSimFixture.h"
#include "tests/support/LogCapture.h"
#include "tests/tester/FakeEngineClock.h"
#include "windows/ProcessLookup.h"

using namespace testing_support;

namespace {

// The message the controller shows when no client process is found, as
// RecordingWindow::showMessage records it: the title, then "|", then the text.
const char* const kNotRunning =
    "Unable to Test|Dropbox is not running on this computer.\n\n"
    "Please launch Dropbox before starting tests.";

// The five addResult texts of a run in which every test passes, in the order the engine reports
// them. Each one is the test's name and its outcome, joined by "|".
const std::vector<std::string> kAllPassed = {
    "Upload Folder|Passed", "Upload File|Passed",       "Delete Cloud File|Passed",
    "Download File|Passed", "Delete Local File|Passed",
};

// A runner that cannot start its thread.
class ThreadlessTask final : public Windows::SimpleTask {
  public:
    // The controller's attempt to start a worker fails before any test code has run. The test that
    // uses this runner expects the whole run to take place on the window's thread instead.
    void runAsynch() override { throw Exception("Unable to start a thread"); }
};

// A runner whose wait for the worker fails after the worker has done its work.
class FailedWaitTask final : public Windows::SimpleTask {
  public:
    void runAsynch() override {
        // The worker is started and waited for normally first. The exception that follows
        // therefore reaches the controller only after every test has already run, which lets a
        // test check that the run is not repeated.
        SimpleTask::runAsynch();
        throw Exception("Internal error: Unable to wait on a thread");
    }
};

// A runner during whose start-up the window's thread handles an Interrupt click.
class EarlyInterruptTask final : public Windows::SimpleTask {
  public:
    explicit EarlyInterruptTask(RecordingWindow& window) : _window(window) {}
    void runAsynch() override {
        // The Interrupt signal is emitted on the calling thread, which is the window's thread,
        // before the worker exists. The interrupt therefore lands while the run is still being set
        // up.
        _window.interrupt();
        SimpleTask::runAsynch();
    }

  private:
    RecordingWindow& _window;
};

// Counts line feeds only, so "a\r\nb\r\n" gives 2. Every transcript line ends in one line feed, so
// this is the number of lines.
std::size_t CountLines(const std::string& text) {
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

// True when any '\n' is not preceded by '\r', including a '\n' at index 0. For example, "x\r\ny\n"
// gives true at its last character.
bool HasBareLineFeed(const std::string& text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) {
            return true;
        }
    }
    return false;
}

class ControllerTest : public testing::Test {
  protected:
    // TMP is pointed at this test's own directory before the controller or the engine makes
    // anything. The destructor undoes both of these steps.
    ControllerTest() : _sim({true, 60000, {"--client-paused"}}) {
        ::setenv("TMP", _temp.path().c_str(), 1);
        SetTempDirectory("");
        _sim.control("client/sync");  // brings the app folder down
        // Each time the engine's fake clock finishes a sleep, the simulator syncs again, so cloud
        // and local changes move forward as fake time passes.
        _clock.afterSleep = [this] { _sim.control("client/sync"); };

        // The window is built during run(). It records into the shared _log and plays whatever
        // _script holds at that moment. _window is a raw pointer that is valid only while the
        // controller still owns the window.
        _services.makeWindow = [this] {
            auto window = std::make_unique<RecordingWindow>(_log, _script);
            window->onTranscript = _onTranscript;
            _window = window.get();
            return window;
        };
        // Counts the tests the controller builds, so a test can check that none or exactly one was
        // made. Every test made runs on the fake clock, not on real time.
        _services.makeTest = [this](const std::string& folder, const std::string& token) {
            ++_testsMade;
            return std::make_unique<DropboxTest>(folder, token, &_clock);
        };
        _services.makeTask = [] { return std::make_unique<Windows::SimpleTask>(); };
        // Records the process name the controller asks for, then does the real lookup. The third
        // argument is ignored.
        _services.findProcess = [this](const char* name, Windows::DWORD* id, Windows::DWORD) {
            _processAskedFor = name;
            // The simulator's client role runs under the client's process name.
            return Windows::FindProcess(name, id);
        };
        // Browser opens and warnings are logged as window calls, so they appear in the same order
        // as everything else the window receives.
        _services.openUrl = [this](const char* url) { _log.add("openUrl", url); };
        _services.showWarning = [this](Velmora::MessageOwner*, const std::string& text) {
            _log.add("showWarning", text);
        };
    }
    ~ControllerTest() override {
        ::unsetenv("TMP");
        SetTempDirectory("");
    }

    // Shows a recording window through the controller; the script plays the user.
    void show(std::function<void(RecordingWindow&)> script) {
        // Stored before the controller exists, because makeWindow reads _script only when run()
        // creates the window.
        _script = std::move(script);
        _controller = std::make_unique<Velmora::Controller>(_services);
        // These tests always expect run() to return false. Afterwards every transcript the window
        // received is checked for bare line feeds, so each test gets that check without asking for
        // it.
        EXPECT_FALSE(_controller->run());
        for (const WindowCall& call : _log.calls()) {
            if (call.name == "setTranscript") {
                EXPECT_FALSE(HasBareLineFeed(call.text)) << call.text;
            }
        }
    }
    void startRun(const std::string& folder) {
        show([this, folder](RecordingWindow& window) { window.start(folder, _sim.token()); });
    }
    // The texts of all recorded calls with this name, in the order they were recorded.
    std::vector<std::string> callTexts(const std::string& name) const {
        std::vector<std::string> texts;
        for (const WindowCall& call : _log.calls()) {
            if (call.name == name) {
                texts.push_back(call.text);
            }
        }
        return texts;
    }
    // A path inside the temporary directory that is never created, so the run cannot access its
    // folder.
    std::string vanishedFolder() const { return _temp.file("gone"); }

    // Declared first so it is built before the simulator, and so it still exists while the
    // constructor sets TMP to it.
    TempDir _temp;
    DropboxSimFixture _sim;
    FakeEngineClock _clock;
    WindowCallLog _log;
    Velmora::ControllerServices _services;
    std::function<void(RecordingWindow&)> _script;
    std::function<void(const std::string&)> _onTranscript;
    RecordingWindow* _window = nullptr;
    std::unique_ptr<Velmora::Controller> _controller;
    int _testsMade = 0;
    std::string _processAskedFor;
};

}  // namespace

TEST_F(ControllerTest, FullRunReportsEachStepAsItHappensFromTheWorker) {
    startRun(_sim.localFolder());

    // A copy taken once, so the indexes below all refer to the same snapshot of the log.
    const std::vector<WindowCall> calls = _log.calls();
    ASSERT_GE(calls.size(), 3U);
    EXPECT_EQ(calls[0].name, "showModal");
    EXPECT_EQ(calls[1].name, "onTestStarted");
    EXPECT_EQ(calls.back().name, "onTestDone");
    // Only the first two calls and the last come on the main thread. Everything in between is
    // posted from the worker.
    EXPECT_TRUE(calls[1].onMainThread);
    EXPECT_TRUE(calls.back().onMainThread);
    EXPECT_EQ(_processAskedFor, "dropbox");

    // Every transcript call carries one line more than the one before; every result comes
    // right after the transcript line that concludes its test.
    std::size_t transcripts = 0;
    std::string lastTranscript;
    std::vector<std::string> results;
    // Skips showModal and onTestStarted at the start and onTestDone at the end.
    for (std::size_t i = 2; i + 1 < calls.size(); ++i) {
        const WindowCall& call = calls[i];
        EXPECT_FALSE(call.onMainThread) << call.name;
        if (call.name == "setTranscript") {
            ++transcripts;
            // The nth transcript has n lines, so each setTranscript call adds exactly one line to
            // the one before.
            EXPECT_EQ(CountLines(call.text), transcripts);
            lastTranscript = call.text;
        } else if (call.name == "addResult") {
            results.push_back(call.text);
            const std::string name = call.text.substr(0, call.text.find('|'));
            const std::string lastLine =
                lastTranscript.substr(lastTranscript.rfind("] ", lastTranscript.size() - 3));
            EXPECT_NE(lastLine.find("The \"" + name + "\" test completed successfully"),
                      std::string::npos)
                << lastLine;
        } else {
            ADD_FAILURE() << "unexpected call " << call.name;
        }
    }
    EXPECT_EQ(results, kAllPassed);
    // A full passing run writes 37 transcript lines in all, the last of them the Done line.
    EXPECT_EQ(transcripts, 37U);
    EXPECT_TRUE(lastTranscript.ends_with("] ===== Done =====\r\n")) << lastTranscript;
}

TEST_F(ControllerTest, VanishedFolderFailsTheRunInTheDocumentedOrder) {
    startRun(vanishedFolder());
    // After the third transcript line the failure is announced. One more line follows, then the
    // run is reported done.
    const std::vector<std::string> expected = {
        "showModal",     "onTestStarted", "setTranscript", "setTranscript",
        "setTranscript", "onTestFailed",  "setTranscript", "onTestDone",
    };
    EXPECT_EQ(_log.names(), expected);
    const std::vector<std::string> transcripts = callTexts("setTranscript");
    ASSERT_EQ(transcripts.size(), 4U);
    // The second line gives the reason. The third is the general "Unable to run tests." line.
    EXPECT_NE(transcripts[1].find("Unable to initialize the test: Unable to access the Dropbox "
                                  "folder\r\n"),
              std::string::npos);
    EXPECT_TRUE(transcripts[2].ends_with("] Unable to run tests.\r\n"));
}

TEST_F(ControllerTest, InterruptDuringTheThirdTestStopsWithoutItsResult) {
    // When the third test begins the user clicks Interrupt: the click is posted to the
    // window's thread, and the worker goes on only once the window has seen it handled.
    bool clicked = false;
    // Runs on the worker inside setTranscript. It fires only once, on the line that announces the
    // third test.
    _onTranscript = [&](const std::string& text) {
        if (clicked || text.find("Running the \"Delete Cloud File\" test.") == std::string::npos) {
            return;
        }
        clicked = true;
        // The click is queued on the main loop, which the main thread pumps while it waits for the
        // worker. The worker then blocks until the window has recorded onTestInterrupting. A
        // failed ASSERT here leaves only the lambda, not the test.
        Glib::signal_idle().connect_once([this] { _window->interrupt(); });
        ASSERT_TRUE(_log.waitFor("onTestInterrupting", std::chrono::seconds(60)));
    };
    startRun(_sim.localFolder());

    ASSERT_TRUE(clicked);
    // Only the first two tests report results. The third is cut off before its result is added.
    EXPECT_EQ(callTexts("addResult"),
              std::vector<std::string>(kAllPassed.begin(), kAllPassed.begin() + 2));
    const std::vector<WindowCall> calls = _log.calls();
    const auto interrupting = std::find_if(calls.begin(), calls.end(), [](const WindowCall& call) {
        return call.name == "onTestInterrupting";
    });
    ASSERT_NE(interrupting, calls.end());
    EXPECT_TRUE(interrupting->onMainThread);
    // Handled at once: right after the transcript call that announced the third test.
    ASSERT_NE(interrupting, calls.begin());
    // The call just before the interrupt is the setTranscript call that triggered the click, so
    // the interrupt was handled before the worker wrote anything more.
    EXPECT_NE(std::prev(interrupting)->text.find("Running the \"Delete Cloud File\" test."),
              std::string::npos);
    EXPECT_EQ(calls.back().name, "onTestInterrupted");
    const std::vector<std::string> names = _log.names();
    // An interrupted run ends with onTestInterrupted instead of onTestDone, and the Interrupting
    // state is entered only once.
    EXPECT_EQ(std::count(names.begin(), names.end(), "onTestDone"), 0);
    EXPECT_EQ(std::count(names.begin(), names.end(), "onTestInterrupting"), 1);
    EXPECT_TRUE(callTexts("setTranscript").back().ends_with("] ===== Done =====\r\n"));
}

TEST_F(ControllerTest, InterruptHandledBeforeTheWorkerStartsIsNotLost) {
    // _window is dereferenced when makeTask is called, so this relies on the controller making the
    // window before the task.
    _services.makeTask = [this] { return std::make_unique<EarlyInterruptTask>(*_window); };
    startRun(_sim.localFolder());
    EXPECT_TRUE(callTexts("addResult").empty());
    const std::vector<std::string> names = _log.names();
    ASSERT_GE(names.size(), 3U);
    // Interrupting follows straight after showModal and onTestStarted, and no test adds a result.
    EXPECT_EQ(names[2], "onTestInterrupting");
    EXPECT_EQ(names.back(), "onTestInterrupted");
}

TEST_F(ControllerTest, WithoutDropboxRunningOnlyTheWarningIsShown) {
    // A null handle is how a process that cannot be found is reported. The run then stops at the
    // message box, without building a test.
    _services.findProcess = [this](const char* name, Windows::DWORD*, Windows::DWORD) {
        _processAskedFor = name;
        return Windows::HANDLE{nullptr};
    };
    startRun(_sim.localFolder());
    EXPECT_EQ(_log.names(), (std::vector<std::string>{"showModal", "showMessage"}));
    EXPECT_EQ(callTexts("showMessage"), std::vector<std::string>{kNotRunning});
    EXPECT_EQ(_testsMade, 0);
    EXPECT_EQ(_processAskedFor, "dropbox");
}

TEST_F(ControllerTest, FailedProcessSearchIsTracedAndTheRunGoesAhead) {
    const LogCapture log;
    // The lookup itself fails. The controller only traces this and carries on as if the process
    // had been found.
    _services.findProcess = [](const char*, Windows::DWORD*, Windows::DWORD) -> Windows::HANDLE {
        throw Brisvane::Error("No access to /proc");
    };
    // The vanished folder makes the run fail fast. The test only needs to show that the run went
    // ahead with one test and reached onTestDone.
    startRun(vanishedFolder());
    EXPECT_EQ(_log.names().back(), "onTestDone");
    EXPECT_EQ(_testsMade, 1);
    // The trace names dropbox.exe, even though the name passed to findProcess is "dropbox".
    EXPECT_NE(log.messages().find(
                  "Controller::onStartTest: Trouble finding dropbox.exe: [No access to /proc].\n"),
              std::string::npos)
        << log.messages();
}

TEST_F(ControllerTest, WithoutAWorkerTheRunHappensOnTheWindowThread) {
    _services.makeTask = [] { return std::make_unique<ThreadlessTask>(); };
    startRun(_sim.localFolder());
    EXPECT_EQ(callTexts("addResult"), kAllPassed);
    EXPECT_EQ(_log.names().back(), "onTestDone");
    // Without a worker, every call, including the results and transcripts, comes on the main
    // thread.
    for (const WindowCall& call : _log.calls()) {
        EXPECT_TRUE(call.onMainThread) << call.name;
    }
}

TEST_F(ControllerTest, FailedWaitAfterTheWorkerRanDoesNotRunTheTestsAgain) {
    _services.makeTask = [] { return std::make_unique<FailedWaitTask>(); };
    startRun(_sim.localFolder());
    // The results arrive once, and onTestDone is reported once and last, even though the wait
    // threw after the worker had finished.
    EXPECT_EQ(callTexts("addResult"), kAllPassed);
    EXPECT_EQ(_testsMade, 1);
    const std::vector<std::string> names = _log.names();
    EXPECT_EQ(std::count(names.begin(), names.end(), "onTestDone"), 1);
    EXPECT_EQ(names.back(), "onTestDone");
}

TEST_F(ControllerTest, ServerTextWithLineFeedsStaysOnItsLine) {
    // The simulator answers the upload route with a 500 error whose plain-text body spans two
    // lines.
    ASSERT_EQ(_sim.control("fault", R"({"route": "/2/files/upload", "status": 500,
        "body": "first line\nsecond line", "content_type": "text/plain"})"),
              200);
    startRun(_sim.localFolder());  // show() checks every transcript for bare line feeds
    // The server's line feed becomes a space inside the retry line, so the transcript keeps one
    // line per entry.
    EXPECT_NE(callTexts("setTranscript")
                  .back()
                  .find("Trouble reaching the cloud: first line second line; trying again"),
              std::string::npos);
}

TEST_F(ControllerTest, WindowRequestsReachTheirHandlers) {
    int dialogs = 0;
    // The dialog is cancelled, so the Get request ends there.
    _services.runAccessTokenDialog = [&](Velmora::MainWindow& owner,
                                         const Velmora::ControllerServices::AuthorizeLink&) {
        ++dialogs;
        EXPECT_EQ(&owner, _window);
        return false;  // cancelled: nothing else happens
    };
    show([&](RecordingWindow& window) {
        try {
            // A 31-character token is rejected by the check before any request is made.
            window.checkToken(std::string(31, 'a'));
            ADD_FAILURE() << "a short token was accepted";
        } catch (const Brisvane::Error& e) {
            EXPECT_STREQ(e.what(), "This is not a valid Dropbox access token (too short)");
        }
        window.getToken();
        window.start(vanishedFolder(), _sim.token());
        // An interrupt after the run has finished still puts the window into Interrupting. The log
        // ends there, with no onTestInterrupted.
        window.interrupt();
    });
    EXPECT_EQ(dialogs, 1);
    const std::vector<std::string> expected = {
        "showModal",    "onTestStarted", "setTranscript", "setTranscript",      "setTranscript",
        "onTestFailed", "setTranscript", "onTestDone",    "onTestInterrupting",
    };
    EXPECT_EQ(_log.names(), expected);
}
