// What the controller uses from the rest of the program, gathered in one place so that each
// piece can be replaced: tests run the controller with a recording window, an engine on a
// fake clock and stand-ins for the process lookup, the task runner and the message box.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "controller/MessageOwner.h"
#include "platform/KernelObjects.h"
#include "tester/DropboxTest.h"
#include "threads/SimpleTask.h"

namespace Velmora {

class MainWindow;

struct ControllerServices {
    // The access-token dialog's link, given the dialog; true when the page could be opened.
    using AuthorizeLink = std::function<bool(MessageOwner* dialog)>;

    // Makes the main window that run shows.
    std::function<std::unique_ptr<MainWindow>()> makeWindow;
    // Shows the access-token dialog modally over owner. Its link calls authorize with the
    // dialog as the parent window and keeps the answer; true when the dialog ended with OK.
    std::function<bool(MainWindow& owner, const AuthorizeLink& authorize)> runAccessTokenDialog;
    // Makes the engine for one run.
    std::function<std::unique_ptr<DropboxTest>(const std::string& dropboxFolder,
                                               const std::string& accessToken)>
        makeTest;
    // Makes the runner that puts a run on a worker thread.
    std::function<std::unique_ptr<Windows::SimpleTask>()> makeTask;
    // Windows::FindProcess.
    std::function<Windows::HANDLE(const char* name, Windows::DWORD* processId,
                                  Windows::DWORD desiredAccess)>
        findProcess;
    // Opens the URL in the user's browser; throws on failure.
    std::function<void(const char* url)> openUrl;
    // A modal warning box over owner (null: none), titled with the application's name.
    // Unset, the warning only reaches the trace log.
    std::function<void(MessageOwner* owner, const std::string& text)> showWarning;
};

// The real pieces, except the ones that show windows (makeWindow, runAccessTokenDialog and
// showWarning), which the user interface supplies.
ControllerServices DefaultControllerServices();

}  // namespace Velmora
