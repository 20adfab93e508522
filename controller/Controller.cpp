/*
 * Shows the main window and runs tests while it is open. run wires the window's four requests to
 * the handlers. onStartTest checks that the Dropbox process exists, builds an engine, hands
 * performTests to a worker task and reports how the run ended, while the engine's signals come
 * back through the forwarding handlers. _dialog and _test are non-null only while the window is
 * shown and while a run lasts.
 */
#include "controller/Controller.h"

#include <sigc++/adaptors/hide.h>
#include <sigc++/functors/mem_fun.h>

#include <utility>

#include "common/Text.h"
#include "common/Trace.h"
#include "controller/MainWindow.h"
#include "tester/DropboxTest.h"
#include "threads/SyncObjects.h"

namespace Velmora {

namespace {

// The Linux client's process name.
constexpr const char* kDropboxProcess = "dropbox";
// Only waiting on the process is asked for.
constexpr Windows::DWORD kSynchronize = 0x00100000;

// Sets a pointer for the life of a scope and clears it again on every way out.
template <typename T>
class ScopedPointer {
  public:
    // The previous value is not restored: leaving the scope always sets the pointer to null.
    ScopedPointer(T*& pointer, T* value) : _pointer(pointer) { _pointer = value; }
    ~ScopedPointer() { _pointer = nullptr; }
    ScopedPointer(const ScopedPointer&) = delete;
    ScopedPointer& operator=(const ScopedPointer&) = delete;

  private:
    T*& _pointer;
};

}  // namespace

Controller::Controller(ControllerServices services) : _services(std::move(services)) {}

Controller::~Controller() = default;

bool Controller::run() {
    if (!_services.makeWindow) {
        ASSERT_FAILED("No main window to show!");
        return false;
    }
    const std::unique_ptr<MainWindow> window = _services.makeWindow();
    // hide<0> drops each signal's first argument, so the handlers get only the rest.
    window->startTest().connect(sigc::hide<0>(sigc::mem_fun(*this, &Controller::onStartTest)));
    window->interruptTest().connect(
        sigc::hide<0>(sigc::mem_fun(*this, &Controller::onInterruptTest)));
    window->getAccessToken().connect(
        sigc::hide<0>(sigc::mem_fun(*this, &Controller::onGetAccessToken)));
    window->checkAccessToken().connect(
        sigc::hide<0>(sigc::mem_fun(*this, &Controller::onCheckAccessToken)));
    // _dialog points at the window only while showModal runs, which is when its requests can
    // arrive.
    const ScopedPointer<MainWindow> shown(_dialog, window.get());
    window->showModal();
    return false;
}

void Controller::onStartTest(const char* dropboxFolder, const char* accessToken) {
    ASSERT(_dialog != NULL);
    ASSERT(dropboxFolder != NULL);
    ASSERT(accessToken != NULL);
    if (_dialog == nullptr) {
        return;  // nobody to report to
    }

    try {
        Windows::DWORD processId = 0;
        const Windows::HandleSentry process(
            _services.findProcess(kDropboxProcess, &processId, kSynchronize));
        if (process.get() == nullptr) {
            _dialog->showMessage("Unable to Test",
                                 "Dropbox is not running on this computer.\n\n"
                                 "Please launch Dropbox before starting tests.");
            return;
        }
    } catch (const Brisvane::Error& e) {
        TRACE("Controller::onStartTest: Trouble finding dropbox.exe: [%s].\n", e.what());
    }

    _dialog->onTestStarted();
    const std::unique_ptr<DropboxTest> test = _services.makeTest(
        dropboxFolder != nullptr ? dropboxFolder : "", accessToken != nullptr ? accessToken : "");
    test->setPreciseTiming(_dialog->preciseTiming());
    test->transcriptChanged.connect(sigc::mem_fun(*this, &Controller::onTranscriptChanged));
    test->resultAdded.connect(sigc::mem_fun(*this, &Controller::onResultAdded));
    test->runFailed.connect(sigc::mem_fun(*this, &Controller::onRunFailed));
    // _test names the engine only for this run, so the engine's signal handlers can reach it.
    const ScopedPointer<DropboxTest> running(_test, test.get());

    // Cleared here rather than on the worker, so that an interrupt the window's thread
    // handles before the worker gets going is not lost.
    _interrupted = false;
    _runStarted = false;
    try {
        const std::unique_ptr<Windows::SimpleTask> task = _services.makeTask();
        task->task().connect(sigc::mem_fun(*this, &Controller::performTests));
        task->runAsynch();
    } catch (const Windows::SimpleTask::Exception& e) {
        TRACE("Controller::onStartTest: No worker thread for the run: [%s].\n", e.what());
        // If the worker got as far as the engine before the failure, the engine is not started
        // again here.
        if (!_runStarted) {
            performTests();
        }
    }

    // The flag set by onInterruptTest decides which ending the window is told of.
    if (_interrupted) {
        _dialog->onTestInterrupted();
    } else {
        _dialog->onTestDone();
    }
}

void Controller::performTests() {
    // This is set before the engine starts, so that onStartTest cannot run it a second time.
    _runStarted = true;
    _test->run(&_interrupted);
}

void Controller::onInterruptTest() {
    ASSERT(_dialog != NULL);
    ASSERT(_test != NULL);
    TRACE("Controller::onInterruptTest: Interrupting the run.\n");
    // Only the flag is set here; the engine reads it through the pointer that performTests passed.
    _interrupted = true;
    if (_dialog != nullptr) {
        _dialog->onTestInterrupting();
    }
}

void Controller::onTranscriptChanged() {
    std::string text = _test->transcript();
    // The window gets "\r\n" line ends in place of each "\n".
    ReplaceAll(text, "\n", "\r\n");
    _dialog->setTranscript(text);
}

void Controller::onResultAdded(const TestResult& result) {
    _dialog->addResult(result);
}

void Controller::onRunFailed() {
    _dialog->onTestFailed();
}

}  // namespace Velmora
