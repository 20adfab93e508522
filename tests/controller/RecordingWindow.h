// A main window that records every call the controller makes, with the thread it came on,
// and plays a script of user requests when it is "shown".
#pragma once

#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "controller/MainWindow.h"

namespace testing_support {

struct WindowCall {
    std::string name;
    std::string text;  // the argument(s), joined with "|"
    bool onMainThread = false;
};

// The calls of every window of a test, in order; shared with the worker thread.
class WindowCallLog {
  public:
    void add(const std::string& name, const std::string& text) {
        {
            const std::lock_guard<std::mutex> lock(_mutex);
            _calls.push_back({name, text, ::pthread_equal(::pthread_self(), _mainThread) != 0});
        }
        _changed.notify_all();
    }
    std::vector<WindowCall> calls() const {
        const std::lock_guard<std::mutex> lock(_mutex);
        return _calls;
    }
    std::vector<std::string> names() const {
        std::vector<std::string> names;
        for (const WindowCall& call : calls()) {
            names.push_back(call.name);
        }
        return names;
    }
    // Waits until a call of that name has been recorded; false after the time-out.
    bool waitFor(const std::string& name, std::chrono::seconds timeout) {
        std::unique_lock<std::mutex> lock(_mutex);
        return _changed.wait_for(lock, timeout, [&] {
            for (const WindowCall& call : _calls) {
                if (call.name == name) {
                    return true;
                }
            }
            return false;
        });
    }

  private:
    const pthread_t _mainThread = ::pthread_self();
    mutable std::mutex _mutex;
    std::condition_variable _changed;
    std::vector<WindowCall> _calls;
};

class RecordingWindow final : public Velmora::MainWindow {
  public:
    RecordingWindow(WindowCallLog& log, std::function<void(RecordingWindow&)> script)
        : _log(log), _script(std::move(script)) {}

    // Runs on the thread that calls setTranscript, after the call is recorded.
    std::function<void(const std::string&)> onTranscript;

    void showModal() override {
        _log.add("showModal", "");
        if (_script) {
            _script(*this);
        }
    }

    void onTestStarted() override { _log.add("onTestStarted", ""); }
    void onTestInterrupting() override { _log.add("onTestInterrupting", ""); }
    void onTestInterrupted() override { _log.add("onTestInterrupted", ""); }
    void onTestDone() override { _log.add("onTestDone", ""); }
    void setAccessToken(const std::string& token) override { _log.add("setAccessToken", token); }
    void showMessage(const std::string& title, const std::string& text) override {
        _log.add("showMessage", title + "|" + text);
    }
    void onTestFailed() override { _log.add("onTestFailed", ""); }
    void setTranscript(const std::string& text) override {
        _log.add("setTranscript", text);
        if (onTranscript) {
            onTranscript(text);
        }
    }
    void addResult(const TestResult& result) override {
        _log.add("addResult", result.name + "|" + OutcomeText(result.outcome));
    }

    // What the window's controls would do.
    void start(const std::string& folder, const std::string& token) {
        _startTestSignal.emit(*this, folder.c_str(), token.c_str());
    }
    void interrupt() { _interruptSignal.emit(*this); }
    void getToken() { _getAccessTokenSignal.emit(*this); }
    void checkToken(const std::string& token) {
        _checkAccessTokenSignal.emit(*this, token.c_str());
    }

  private:
    WindowCallLog& _log;
    std::function<void(RecordingWindow&)> _script;
};

}  // namespace testing_support
