/*
 * Implements the application base, which keeps one registered instance, the InitInstance and Run
 * pair that RunApplication drives, and the texts of the critical-error box. The constructor stores
 * the object in the static _instance, which RunApplication reads, so the object must exist before
 * RunApplication is called. InitInstance and Run each catch an escaped Brisvane::Error, show the
 * box once with starting set to true or false, and set _exitCode to -1. After a normal end, the
 * message loop's code is in _exitCode, and Run returns it once uninitialize has run.
 */
#include "app/Application.h"

#include "app/AppConfig.h"
#include "common/Trace.h"
#include "common/TranslateExceptions.h"
#include "gui/MessageBox.h"
#include "platform/MessageQueue.h"

namespace Windows {

Application* Application::_instance = nullptr;

// A null name becomes empty, and the error texts then say "This application" and drop the
// caption's prefix.
Application::Application(const char* name) : _name(name != nullptr ? name : "") {
    ASSERT(_instance == NULL);
    _instance = this;
}

Application::~Application() {
    // The slot is cleared only while it still points at this object.
    if (_instance == this) {
        _instance = nullptr;
    }
}

bool Application::InitInstance() {
    try {
        return initialize();
    } catch (const Brisvane::Error& e) {
        ASSERT_FAILED("Exception from Application::InitInstance!");
        // The error's message becomes the internal-fault line of the box; an unknown exception
        // passes an empty reason, so that line is left out.
        showCriticalError(true, e.message());
    } catch (...) {
        ASSERT_FAILED("Unhandled exception from Application::InitInstance!");
        showCriticalError(true, std::string());
    }
    // A program that could not start says so in its exit status too.
    _exitCode = -1;
    return false;
}

int Application::Run() {
    try {
        TRANSLATE_EXCEPTIONS(execute());
    } catch (const Brisvane::Error& e) {
        ASSERT_FAILED("Exception from Application::Run!");
        TRACE("Application::Run: [%s]. Exiting.\n", e.what());
        showCriticalError(false, e.message());
        _exitCode = -1;
        return -1;
    }
    IGNORE_ERRORS(uninitialize());
    return _exitCode;
}

// The application's loop is the layer's message loop, so the one quit message ends it
// whoever posts it: this object, a window, or another thread.
void Application::execute() {
    _exitCode = RunMessageLoop();
}

void Application::quit(int exitCode) {
    PostQuitMessage(exitCode);
}

void Application::showCriticalError(bool starting, const std::string& reason) {
    ShowMessageBox(nullptr, CriticalErrorText(_name, starting, reason, SupportAddress()),
                   CriticalErrorCaption(_name, starting), MessageBoxIcon::Error);
}

int RunApplication() {
    Application* const application = Application::instance();
    if (application == nullptr) {
        return -1;
    }
    // A false result, whether initialize chose it or an exception was caught, exits with
    // ExitInstance's code, which is -1 after an exception.
    if (application->InitInstance()) {
        return application->Run();
    }
    return application->ExitInstance();
}

std::string CriticalErrorText(const std::string& applicationName, bool starting,
                              const std::string& reason, const std::string& supportAddress) {
    // For example, "Velmora", starting true and reason "x" give "Velmora has encountered a
    // critical error and is unable\nto start. ..." ending "\n(Internal fault: x)".
    std::string text = applicationName.empty() ? "This application" : applicationName;
    text += " has encountered a critical error and is unable\nto ";
    text += starting ? "start" : "continue";
    text += ". Please accept our apologies for this inconvenience.\n\nPlease contact us at ";
    text += supportAddress;
    text += " to help you\nresolve this issue.\n";
    if (!reason.empty()) {
        text += "\n(Internal fault: " + reason + ")";
    }
    return text;
}

std::string CriticalErrorCaption(const std::string& applicationName, bool starting) {
    // For example, "Velmora" and starting false give "Velmora: Unable to continue", and an empty
    // name gives "Unable to continue".
    std::string caption = applicationName.empty() ? "" : applicationName + ": ";
    caption += "Unable to ";
    caption += starting ? "start" : "continue";
    return caption;
}

const char* SupportAddress() {
    return VELMORA_SUPPORT_ADDRESS;
}

}  // namespace Windows
