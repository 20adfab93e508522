/*
 * Drives Windows::Application through RunApplication, which runs whichever application object was
 * constructed last. The run goes through initialize, execute and uninitialize, and every exception
 * is caught there. Most tests use RecordingApplication, whose hooks each test replaces and whose
 * error boxes are recorded instead of shown. Whole processes are checked by running the probe
 * program without a display and reading its merged output and exit status. With a display, the
 * real GTK dialog is found and answered. Finally, each way of posting a quit message must end
 * execute with its code.
 */
#include <glibmm/main.h>
#include <gtest/gtest.h>
#include <gtkmm/messagedialog.h>
#include <gtkmm/window.h>
#include <sys/wait.h>

#include <cstdio>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/Application.h"
#include "common/Error.h"
#include "gui/Gui.h"
#include "platform/KernelObjects.h"
#include "platform/MessageQueue.h"
#include "tests/support/LogCapture.h"
#include "threads/PumpedWaits.h"

using testing_support::LogCapture;

namespace {

// One recorded showCriticalError call: whether the failure came while starting, and the reason
// text, which may be empty.
struct Shown {
    bool starting;
    std::string reason;
};

// An application whose hooks do what the test says and which records the boxes it shows.
class RecordingApplication : public Windows::Application {
  public:
    explicit RecordingApplication(const char* name = "Velmora") : Windows::Application(name) {}

    // Each test sets the hooks it needs. The default initialize returns false, the case the
    // probe's init-false mode shows ending with exit code 0 and no box.
    std::function<bool()> onInitialize = [] { return false; };
    std::function<void()> onExecute = [] {};
    std::function<void()> onUninitialize = [] {};
    std::vector<Shown> shown;

  protected:
    // Replaces the real box, so tests can inspect what would be shown without a display or a modal
    // wait.
    void showCriticalError(bool starting, const std::string& reason) override {
        shown.push_back({starting, reason});
    }
    bool initialize() override { return onInitialize(); }
    void execute() override { onExecute(); }
    void uninitialize() override { onUninitialize(); }
};

struct ProcessResult {
    int exitCode;
    std::string errorOutput;
};

// Unsets DISPLAY and WAYLAND_DISPLAY so the probe has no display, folds standard error into the
// pipe with 2>&1, and collects every line.
ProcessResult RunProbe(const std::string& mode) {
    const std::string command =
        "env -u DISPLAY -u WAYLAND_DISPLAY " + std::string(APP_FENCE_PROBE) + " " + mode + " 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    std::string output;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
        output += buffer;
    }
    const int status = ::pclose(pipe);
    // A process ended by a signal is given -1000, which no expected exit code matches.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1000, output};
}

}  // namespace

// The text names the application, or "This application" when the name is empty. It says "start" or
// "continue" as starting says, and adds the "(Internal fault: ...)" line only for a non-empty
// reason. The caption drops the "name: " prefix when the name is empty.
TEST(CriticalErrorTexts, MessageAndCaption) {
    EXPECT_EQ(Windows::CriticalErrorText("Velmora", true, "Disk full", "help@example.org"),
              "Velmora has encountered a critical error and is unable\nto start. Please accept our "
              "apologies for this inconvenience.\n\nPlease contact us at help@example.org to help "
              "you\nresolve this issue.\n\n(Internal fault: Disk full)");
    EXPECT_EQ(Windows::CriticalErrorText("", false, "", "s@x"),
              "This application has encountered a critical error and is unable\nto continue. "
              "Please accept our apologies for this inconvenience.\n\nPlease contact us at s@x to "
              "help you\nresolve this issue.\n");
    EXPECT_EQ(Windows::CriticalErrorCaption("Velmora", true), "Velmora: Unable to start");
    EXPECT_EQ(Windows::CriticalErrorCaption("", false), "Unable to continue");
    // Only requires the support address to be non-empty; the exact address is not fixed here.
    EXPECT_STRNE(Windows::SupportAddress(), "");
}

// An Error from initialize is caught: exactly one box is shown, marked as starting, with the
// error's message, and the run returns -1.
TEST(ApplicationFence, ErrorFromInitializeShowsOneBoxAndExitsWithMinusOne) {
    RecordingApplication app;
    app.onInitialize = []() -> bool { throw Brisvane::Error("Disk full"); };
    EXPECT_EQ(Windows::RunApplication(), -1);
    ASSERT_EQ(app.shown.size(), 1U);
    EXPECT_TRUE(app.shown[0].starting);
    EXPECT_EQ(app.shown[0].reason, "Disk full");
}

// A thrown value that is not an exception class has no message to show, so the box's reason is
// empty and the log names InitInstance.
TEST(ApplicationFence, IntegerFromInitializeShowsBoxWithoutReason) {
    LogCapture log;
    RecordingApplication app;
    app.onInitialize = []() -> bool { throw 7; };
    EXPECT_EQ(Windows::RunApplication(), -1);
    ASSERT_EQ(app.shown.size(), 1U);
    EXPECT_EQ(app.shown[0].reason, "");
    EXPECT_NE(log.messages().find("\"Unhandled exception from Application::InitInstance!\""),
              std::string::npos);
}

// A failure in execute is shown as "continue", not "start". Uninitialize is skipped, and
// ExitInstance reports the same -1 afterwards.
TEST(ApplicationFence, StandardExceptionFromExecuteEndsWithMinusOne) {
    LogCapture log;
    RecordingApplication app;
    bool uninitialized = false;
    app.onInitialize = [] { return true; };
    app.onExecute = [] { throw std::runtime_error("lost the loop"); };
    app.onUninitialize = [&] { uninitialized = true; };
    EXPECT_EQ(Windows::RunApplication(), -1);
    EXPECT_EQ(app.ExitInstance(), -1);
    ASSERT_EQ(app.shown.size(), 1U);
    EXPECT_FALSE(app.shown[0].starting);
    EXPECT_EQ(app.shown[0].reason, "lost the loop");
    EXPECT_FALSE(uninitialized);
    EXPECT_NE(log.messages().find("Application::Run: [lost the loop]. Exiting.\n"),
              std::string::npos);
}

// An exception from uninitialize is only logged as ignored. The run keeps its exit code 0, and no
// box appears.
TEST(ApplicationFence, FailingUninitializeIsLoggedAndKeepsTheExitCode) {
    LogCapture log;
    RecordingApplication app;
    app.onInitialize = [] { return true; };
    app.onUninitialize = [] { throw Brisvane::Error("cleanup"); };
    EXPECT_EQ(Windows::RunApplication(), 0);
    EXPECT_TRUE(app.shown.empty());
    EXPECT_NE(log.messages().find("uninitialize() failed: [cleanup] (ignored).\n"),
              std::string::npos);
}

// Constructing a second application while one exists logs the failed assertion expression and
// makes the second the instance. Destroying it leaves no instance at all, not the first one.
TEST(ApplicationFence, SecondApplicationIsReportedAndBecomesTheInstance) {
    LogCapture log;
    RecordingApplication first;
    {
        RecordingApplication second("Other");
        EXPECT_EQ(Windows::Application::instance(), &second);
        EXPECT_NE(log.messages().find("[ Expression = _instance == NULL ]"), std::string::npos);
    }
    EXPECT_EQ(Windows::Application::instance(), nullptr);
}

struct ProbeCase {
    const char* mode;
    int exitCode;
    const char* mustContain;
};

class ApplicationProcess : public testing::TestWithParam<ProbeCase> {};

TEST_P(ApplicationProcess, ExitCodeAndMessageWithoutDisplay) {
    const ProbeCase& c = GetParam();
    const ProcessResult result = RunProbe(c.mode);
    EXPECT_EQ(result.exitCode, c.exitCode);
    // An empty mustContain means the probe must print nothing at all.
    if (*c.mustContain == '\0') {
        EXPECT_EQ(result.errorOutput, "");
    } else {
        EXPECT_NE(result.errorOutput.find(c.mustContain), std::string::npos) << result.errorOutput;
    }
}

// RunApplication's -1 reaches the shell as 255 because an exit status keeps only its low 8 bits.
// run-quit matches no failure branch, so execute posts quit(3) from idle. Two rows per failing
// mode check separate parts of the same box text.
INSTANTIATE_TEST_SUITE_P(
    Modes, ApplicationProcess,
    testing::Values(
        ProbeCase{"init-error", 255,
                  "Velmora: Unable to start\n\nVelmora has encountered a critical error and is "
                  "unable\nto start."},
        ProbeCase{"init-error", 255, "\n(Internal fault: Disk full)"},
        ProbeCase{"init-int", 255, "resolve this issue.\n\n"}, ProbeCase{"init-false", 0, ""},
        ProbeCase{"run-std", 255, "Velmora: Unable to continue\n"},
        ProbeCase{"run-std", 255, "(Internal fault: bad things)"}, ProbeCase{"run-quit", 3, ""}));

// With a display, the box is a real modal GTK message dialog; the test answers it.
TEST(CriticalErrorBox, IsAModalErrorDialogWithCaptionAndText) {
    // Without a display GTK cannot start, so there is no dialog to answer.
    if (!Windows::EnsureGtk()) {
        GTEST_SKIP() << "no display";
    }
    std::string title;
    std::string text;
    Gtk::MessageType type = Gtk::MESSAGE_OTHER;
    // Every 20 ms the timer looks for a visible MessageDialog among the top-level windows and
    // records its title, text and type. It then answers OK so the modal run returns; returning
    // false stops the timer once answered.
    sigc::connection answer = Glib::signal_timeout().connect(
        [&]() {
            for (Gtk::Window* window : Gtk::Window::list_toplevels()) {
                auto* dialog = dynamic_cast<Gtk::MessageDialog*>(window);
                if (dialog != nullptr && dialog->get_visible()) {
                    title = dialog->get_title();
                    text = dialog->property_text().get_value();
                    type = dialog->property_message_type();
                    dialog->response(Gtk::RESPONSE_OK);
                    return false;
                }
            }
            return true;
        },
        20);
    // It does not override showCriticalError, so the base class shows the real dialog.
    struct Showing : Windows::Application {
        Showing() : Windows::Application("Velmora") {}
        bool initialize() override { throw Brisvane::Error("Disk full"); }
    };
    {
        // The scope destroys the application right after the run, before the checks below.
        Showing app;
        EXPECT_EQ(Windows::RunApplication(), -1);
    }
    // The timer is disconnected in case no dialog ever appeared, so it cannot outlive this test.
    answer.disconnect();
    EXPECT_EQ(title, "Velmora: Unable to start");
    EXPECT_EQ(text,
              Windows::CriticalErrorText("Velmora", true, "Disk full", Windows::SupportAddress()));
    EXPECT_EQ(type, Gtk::MESSAGE_ERROR);
}

// The application's loop and the layer's message loop are one: whoever posts the quit
// message ends execute with its exit code, also when it arrives during a pumped wait.
namespace {

// Keeps the base execute, so the real loop runs; quitFromHere only exposes the protected quit.
class LoopApplication : public Windows::Application {
  public:
    LoopApplication() : Windows::Application("Velmora") {}
    bool initialize() override { return true; }
    void quitFromHere(int exitCode) { quit(exitCode); }
};

struct QuitCase {
    const char* name;
    std::function<void(LoopApplication&)> post;  // runs on the window thread inside execute
    int exitCode;
};

// Lets gtest print a case by its name instead of its bytes.
void PrintTo(const QuitCase& c, std::ostream* out) {
    *out << c.name;
}

class ApplicationLoop : public testing::TestWithParam<QuitCase> {};

}  // namespace

TEST_P(ApplicationLoop, QuitPostedDuringExecuteEndsIt) {
    const QuitCase& c = GetParam();
    LoopApplication app;
    bool rescued = false;
    // Without one quit mechanism the loop would never end; end it another way and fail.
    sigc::connection rescue = Glib::signal_timeout().connect_seconds(
        [&] {
            rescued = true;
            // -99 is none of the table's codes, so a rescued run fails both the exit-code check
            // and the rescued check.
            app.quitFromHere(-99);
            return true;
        },
        20);
    // Runs the case's poster from an idle callback, that is, once execute's loop is running.
    Glib::signal_idle().connect_once([&] { c.post(app); });
    EXPECT_EQ(Windows::RunApplication(), c.exitCode);
    // ExitInstance must agree with the code RunApplication returned.
    EXPECT_EQ(app.ExitInstance(), c.exitCode);
    EXPECT_FALSE(rescued);
    // Disconnected so the rescue timer cannot fire during a later test.
    rescue.disconnect();
}

INSTANTIATE_TEST_SUITE_P(
    Posters, ApplicationLoop,
    testing::Values(
        QuitCase{"ApplicationQuit", [](LoopApplication& app) { app.quitFromHere(4); }, 4},
        QuitCase{"PostQuitMessage", [](LoopApplication&) { Windows::PostQuitMessage(5); }, 5},
        QuitCase{"OtherThread",
                 [](LoopApplication&) { std::thread([] { Windows::PostQuitMessage(6); }).join(); },
                 6},
        // Posted by a handler that then waits with pumping: the quit is kept until the wait
        // is over and then still ends the loop.
        QuitCase{"DuringPumpedWait",
                 [](LoopApplication&) {
                     Windows::HANDLE const event = Windows::CreateEvent(true, false);
                     // The quit is posted before the wait starts. The loop must hold it until the
                     // event is set and then still end with 7.
                     Windows::PostQuitMessage(7);
                     std::thread setter([event] {
                         // The event is set after 50 ms from another thread, so the wait really
                         // blocks and pumps meanwhile; 30000 ms is only an upper bound.
                         std::this_thread::sleep_for(std::chrono::milliseconds(50));
                         Windows::SetEvent(event);
                     });
                     EXPECT_TRUE(Windows::WaitForSingleObject(event, 30000));
                     setter.join();
                     Windows::CloseHandle(event);
                 },
                 7}),
    [](const testing::TestParamInfo<QuitCase>& info) { return std::string(info.param.name); });
