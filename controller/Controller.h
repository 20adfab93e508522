// The test controller: shows the main window, serves its requests (start and interrupt a
// run, get and check an access token), runs the engine on a worker thread while the window
// stays responsive, and hands the engine's transcript, results and failure to the window.
#pragma once

#include <sigc++/trackable.h>

#include <atomic>
#include <string>

#include "controller/ControllerServices.h"
#include "tester/TestResult.h"

class DropboxTest;

namespace Velmora {

class MainWindow;

class Controller : public sigc::trackable {
  public:
    explicit Controller(ControllerServices services = DefaultControllerServices());
    Controller(const Controller&) = delete;
    Controller& operator=(const Controller&) = delete;

    // The engine's signals, on the worker thread of a run.
    virtual void onTranscriptChanged();
    virtual void onRunFailed();
    virtual void onResultAdded(const TestResult& result);
    // The window's requests, on the window's thread. onStartTest returns when the run is
    // over; the window's messages keep flowing meanwhile.
    virtual void onStartTest(const char* dropboxFolder, const char* accessToken);
    virtual void onInterruptTest();
    virtual void onGetAccessToken();
    // Throws Brisvane::Error with the reason when the token is no good.
    virtual void onCheckAccessToken(const char* accessToken);
    // Runs the engine; on the worker thread, or on the window's thread when no worker could
    // be started.
    virtual void performTests();
    // The access-token dialog's link: opens the authorisation page in the browser; true
    // when that worked. A failure is reported in a warning over parent.
    virtual bool onAuthorize(MessageOwner* parent);
    virtual ~Controller();
    // Shows the main window until it closes. Always false: the program then ends.
    virtual bool run();

    // The id of the last authorisation request; empty before the first.
    const std::string& authorizationId() const { return _authorizationId; }

  private:
    // A warning box over owner through the services; only traced when they have none.
    void warn(MessageOwner* owner, const std::string& text) const;

    ControllerServices _services;
    MainWindow* _dialog = nullptr;
    DropboxTest* _test = nullptr;
    // Written true by the window's thread, read by the worker.
    std::atomic<bool> _interrupted{false};
    // Set once the current run has reached the engine, so that a failed wait for the worker
    // does not run the engine a second time.
    std::atomic<bool> _runStarted{false};
    std::string _authorizationId;
};

}  // namespace Velmora
