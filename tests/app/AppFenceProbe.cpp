// A program whose application fails in the way named by its first argument, so that tests
// can watch the critical-error path and the exit code of a whole process.
#include <glibmm/main.h>

#include <stdexcept>
#include <string>

#include "app/Application.h"
#include "common/Error.h"

namespace {

class ProbeApplication : public Windows::Application {
  public:
    ProbeApplication() : Windows::Application("Velmora") {}
    std::string mode;

  protected:
    bool initialize() override {
        if (mode == "init-error") {
            throw Brisvane::Error("Disk full");
        }
        if (mode == "init-int") {
            throw 42;
        }
        return mode != "init-false";
    }
    void execute() override {
        if (mode == "run-std") {
            throw std::runtime_error("bad things");
        }
        Glib::signal_idle().connect_once([this] { quit(3); });
        Windows::Application::execute();
    }
};

ProbeApplication theApp;

}  // namespace

int main(int argc, char** argv) {
    theApp.mode = argc > 1 ? argv[1] : "";
    return Windows::RunApplication();
}
