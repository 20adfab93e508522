// What the controller sees of the main window: the four requests the window raises and the
// operations through which the controller reports back. The GTK window implements it; tests
// put a recording stand-in in its place, so the controller needs no display. The window owns
// the message boxes the controller shows on its behalf.
#pragma once

#include <sigc++/signal.h>

#include <string>

#include "controller/MessageOwner.h"
#include "tester/TestResult.h"

namespace Velmora {

class MainWindow : public MessageOwner {
  public:
    // Each request passes the emitting window first; the controller's handlers drop it.
    using StartTestSignal = sigc::signal<void(MainWindow&, const char*, const char*)>;
    using RequestSignal = sigc::signal<void(MainWindow&)>;
    // A handler rejects the token by throwing Brisvane::Error, which reaches the emitter.
    using CheckAccessTokenSignal = sigc::signal<void(MainWindow&, const char*)>;

    MainWindow() = default;
    ~MainWindow() override = default;
    MainWindow(const MainWindow&) = delete;
    MainWindow& operator=(const MainWindow&) = delete;

    // Dropbox folder and access token, after validation, the token check and saving.
    StartTestSignal& startTest() { return _startTestSignal; }
    RequestSignal& interruptTest() { return _interruptSignal; }
    RequestSignal& getAccessToken() { return _getAccessTokenSignal; }
    CheckAccessTokenSignal& checkAccessToken() { return _checkAccessTokenSignal; }

    // Shows the window modally; returns once it has closed.
    virtual void showModal() = 0;
    // Whether the next run times the client to the millisecond; read when it starts.
    virtual bool preciseTiming() const { return false; }

    // Window thread only.
    virtual void onTestStarted() = 0;
    virtual void onTestInterrupting() = 0;
    virtual void onTestInterrupted() = 0;
    virtual void onTestDone() = 0;
    virtual void setAccessToken(const std::string& token) = 0;
    virtual void showMessage(const std::string& title, const std::string& text) = 0;

    // Called from the worker thread of a run while the window's thread waits with its
    // messages flowing: they may reach the widgets only by posting to the window's thread.
    virtual void onTestFailed() = 0;
    // The whole transcript, every line ending in "\r\n".
    virtual void setTranscript(const std::string& text) = 0;
    virtual void addResult(const TestResult& result) = 0;

  protected:
    StartTestSignal _startTestSignal;
    RequestSignal _interruptSignal;
    RequestSignal _getAccessTokenSignal;
    CheckAccessTokenSignal _checkAccessTokenSignal;
};

}  // namespace Velmora
