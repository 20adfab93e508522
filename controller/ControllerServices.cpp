/*
 * Fills the services with the real engine, task runner, process lookup and browser opener; the
 * window-related members stay empty for the user interface to set.
 */
#include "controller/ControllerServices.h"

#include "windows/ProcessLookup.h"
#include "windows/Shell.h"

namespace Velmora {

ControllerServices DefaultControllerServices() {
    ControllerServices services;
    services.makeTest = [](const std::string& dropboxFolder, const std::string& accessToken) {
        return std::make_unique<DropboxTest>(dropboxFolder, accessToken);
    };
    // Each call makes a new runner, so every run gets its own task.
    services.makeTask = [] { return std::make_unique<Windows::SimpleTask>(); };
    services.findProcess = [](const char* name, Windows::DWORD* processId,
                              Windows::DWORD desiredAccess) {
        return Windows::FindProcess(name, processId, desiredAccess);
    };
    services.openUrl = [](const char* url) { Windows::OpenURL(url); };
    return services;
}

}  // namespace Velmora
