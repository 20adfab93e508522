#include "threads/SimpleTask.h"

#include "common/Trace.h"
#include "common/TranslateExceptions.h"
#include "common/WindowsErrorMessage.h"
#include "platform/KernelObjects.h"
#include "threads/PumpedWaits.h"
#include "threads/SyncObjects.h"

namespace Windows {

SimpleTask::SimpleTask() : _exception(std::make_shared<std::unique_ptr<Brisvane::Error>>()) {}

SimpleTask::~SimpleTask() = default;

void SimpleTask::runAsynch() {
    // The worker gets its own copy of the work and of the failure slot, so nothing it
    // touches can go away under it, whatever happens to this object.
    auto work = std::make_shared<sigc::signal<void()>>(_task);
    auto failure = _exception;
    HandleSentry handleSentry;
    HANDLE const thread = CreateThread([work, failure]() -> DWORD {
        try {
            TRANSLATE_EXCEPTIONS(work->emit());
        } catch (const Brisvane::Error& e) {
            *failure = std::make_unique<Brisvane::Error>(e);
            return static_cast<DWORD>(-1);
        }
        return 0;
    });
    if (thread == nullptr) {
        ASSERT_FAILED("Unable to start a thread!");
        throw Exception("Unable to start a thread");
    }
    const HandleSentry threadSentry(thread);
    handleSentry.reset(DuplicateHandle(thread));
    if (handleSentry.get() == nullptr) {
        ASSERT_FAILED("Trouble duplicating a handle!");
        TRACE("SimpleTask::runAsynch::start: DuplicateHandle failed: [%s]\n",
              windowsErrorMessage(GetLastError()).c_str());
    }

    if (!WaitForSingleObject(handleSentry.get(), INFINITE)) {
        ASSERT_FAILED("Unable to wait for the thread!");
        // A thread cannot be killed safely here. Wait for it without pumping instead, so
        // that it has finished with everything it uses before the caller goes on.
        VERIFY(WaitForObject(thread, INFINITE) == WAIT_OBJECT_0);
        throw Exception("Internal error: Unable to wait on a thread");
    }
    if (*_exception) {
        const Brisvane::Error& error = **_exception;
        throw Brisvane::Error(error.message(), error.isFatal(), error.code());
    }
}

}  // namespace Windows
