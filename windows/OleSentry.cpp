/*
 * Counts the COM initialisations this guard made on its thread and keeps the last result.
 * initialize adds one on S_OK or S_FALSE, uninitializeOnce removes one, and the destructor undoes
 * whatever is left, so each success is paired with one CoUninitialize.
 */
#include "windows/OleSentry.h"

#include <string>

#include "common/Trace.h"
#include "common/WindowsErrorMessage.h"
#include "platform/ThreadId.h"

namespace OLE {

Sentry::Sentry(std::uint32_t model) : _model(model) {
    Sentry::initialize();  // our own, even when a subclass overrides it
}

Sentry::~Sentry() {
    if (_count != 0) {
        TRACE("OLE::Sentry::~Sentry: [Thread 0x%x] Uninitializing OLE [%d] time(s).\n",
              Windows::GetCurrentThreadId(), _count);
        // Counting down to zero undoes exactly this guard's successes and none made by other code
        // on the thread.
        for (; _count != 0; --_count) {
            Windows::CoUninitialize();
        }
        Windows::CoFreeUnusedLibraries();
    }
}

const char* Sentry::modelName() const {
    return _model == Windows::COINIT_APARTMENTTHREADED ? "STA" : "MTA";
}

Windows::HRESULT Sentry::initialize() {
    const Windows::HRESULT result = Windows::CoInitializeEx(_model);
    const unsigned thread = Windows::GetCurrentThreadId();
    if (result == Windows::S_OK) {
        TRACE("OLE::Sentry::Sentry: [Thread 0x%x] Initialized OLE (%s) for the first time.\n",
              thread, modelName());
        // Counted, as a repeat success also needs its own CoUninitialize.
        ++_count;
    } else if (result == Windows::S_FALSE) {
        TRACE("OLE::Sentry::Sentry: [Thread 0x%x] OLE (%s) already initialized.\n", thread,
              modelName());
        ++_count;
    } else {
        // A model clash does not assert, any other failure does; failures leave the count alone,
        // so the destructor undoes nothing for them.
        if (result != Windows::RPC_E_CHANGED_MODE) {
            ASSERT_FAILED("Trouble initializing OLE!");
        }
        const auto code = static_cast<std::uint32_t>(result);
        std::string message = windowsErrorMessage(code, true, true);
        // A fixed text stands in when the system has no message for the clash code.
        if (message.empty() && result == Windows::RPC_E_CHANGED_MODE) {
            message = "Cannot change thread mode after it is set";
        }
        if (message.empty()) {
            TRACE("Failed to get error message for code %d.\n", result);
        }
        TRACE("OLE::Sentry::Sentry: [Thread 0x%x] Failed to initialize OLE (%s): %s.\n", thread,
              modelName(), message.c_str());
    }
    _result = result;
    return result;
}

void Sentry::uninitializeOnce() {
    if (_count != 0) {
        Windows::CoUninitialize();
        if (--_count == 0) {
            // Resetting the result when the last initialisation is undone makes isInitialized
            // false although the earlier call succeeded.
            _result = Windows::E_HANDLE;
        }
    }
}

bool Sentry::isInitialized() const {
    // Needs both a live count and a successful last result: after a success, a failed repeat call
    // reports not initialised while the count still holds the earlier success.
    return _count != 0 && (_result == Windows::S_OK || _result == Windows::S_FALSE);
}

}  // namespace OLE
