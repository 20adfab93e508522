// The program's base for a GUI process: fences its two entry points against exceptions,
// shows an escaped failure once in the critical-error box and keeps the exit code.
#pragma once

#include <string>

namespace Windows {

class Application {
  public:
    explicit Application(const char* name);
    virtual ~Application();
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;

    // The one application object of the process, or null.
    static Application* instance() { return _instance; }

    // Runs initialize inside a fence; false ends the process through ExitInstance, whose
    // exit code is then -1 when initialize failed with an exception.
    bool InitInstance();
    // Runs execute inside the exception-translation fence, then uninitialize.
    int Run();
    int ExitInstance() const { return _exitCode; }
    const std::string& name() const { return _name; }

  protected:
    virtual void showCriticalError(bool starting, const std::string& reason);
    virtual bool initialize() { return true; }
    virtual void uninitialize() {}
    // Runs the window thread's message loop until the quit message (PostQuitMessage, from
    // any thread, or quit()) and keeps its exit code in _exitCode.
    virtual void execute();
    // Posts the quit message that ends the loop execute runs.
    void quit(int exitCode);

    int _exitCode = 0;

  private:
    static Application* _instance;
    std::string _name;
};

// What the program's main does: InitInstance, Run when that returned true, and the exit
// code of ExitInstance. Without an application object the result is -1.
int RunApplication();

// The texts of the critical-error box.
std::string CriticalErrorText(const std::string& applicationName, bool starting,
                              const std::string& reason, const std::string& supportAddress);
std::string CriticalErrorCaption(const std::string& applicationName, bool starting);
// The maker's support address shown in that box (a build setting).
const char* SupportAddress();

}  // namespace Windows
