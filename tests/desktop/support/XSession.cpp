/*
 * Brings up a private display in two stages polled against one 30-second deadline: Xvfb, whose
 * display number is read from its standard output, then openbox, checked through the root property
 * a running manager sets. Either failure throws with the child's error output, and a member
 * already built is then destroyed by the language's rules. RunCommand runs one X client to its end
 * against a given display, and is used by the driver for xdotool and import.
 */
#include "tests/desktop/support/XSession.h"

#include <chrono>
#include <stdexcept>
#include <thread>

namespace testing_support {

namespace {

using Clock = std::chrono::steady_clock;

// Strips trailing newlines and spaces, so "12\n" becomes "12" and the display ":12".
std::string Trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) {
        text.pop_back();
    }
    return text;
}

}  // namespace

XSession::XSession(bool withWindowManager) {
    // Xvfb picks a free display itself and writes its number once it accepts clients.
    _server = std::make_unique<ChildProcess>(
        std::vector<std::string>{"/usr/bin/Xvfb", "-displayfd", "1", "-screen", "0", "1280x1024x24",
                                 "-nolisten", "tcp"},
        std::map<std::string, std::string>{});
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    // The number may not be written yet; polled every 20 ms.
    while (_display.empty()) {
        const std::string number = Trimmed(_server->output());
        if (!number.empty()) {
            _display = ":" + number;
            break;
        }
        // A server that has exited, or one silent past the deadline, ends the constructor with its
        // error output.
        if (!_server->running() || Clock::now() > deadline) {
            throw std::runtime_error("Xvfb did not start: " + _server->errors());
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (!withWindowManager) {
        return;
    }
    _windowManager =
        std::make_unique<ChildProcess>(std::vector<std::string>{"/usr/bin/openbox", "--sm-disable"},
                                       std::map<std::string, std::string>{{"DISPLAY", _display}});
    // The manager is ready once it has claimed the screen (_NET_SUPPORTING_WM_CHECK).
    while (RunCommand({"/usr/bin/xprop", "-root", "_NET_SUPPORTING_WM_CHECK"}, _display)
               .output.find("window id") == std::string::npos) {
        // The same deadline as Xvfb's: the manager gets only what is left of the 30 s.
        if (!_windowManager->running() || Clock::now() > deadline) {
            throw std::runtime_error("openbox did not start: " + _windowManager->errors());
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

XSession::~XSession() {
    // The manager first, then its server; each is killed and reaped by its owner.
    _windowManager.reset();
    _server.reset();
}

CommandResult RunCommand(const std::vector<std::string>& arguments, const std::string& display) {
    ChildProcess process(arguments, {{"DISPLAY", display}});
    CommandResult result;
    // The output is read after wait returns, once the program has ended.
    result.status = process.wait();
    result.output = process.output();
    return result;
}

}  // namespace testing_support
