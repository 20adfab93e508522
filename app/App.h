// Velmora's application object: names the program, starts logging, sets the locale,
// prepares the settings store and runs the whole interactive use of the program through
// the test controller, which shows the main window.
//
// The program's main makes one and hands over to Windows::RunApplication:
//
//     Velmora::App app;
//     return Windows::RunApplication();
#pragma once

#include "app/Application.h"
#include "controller/Controller.h"

namespace Velmora {

class App : public Windows::Application {
  public:
    // services: the controller's pieces; the default is the real program (the GTK main
    // window and access-token dialog included).
    explicit App(ControllerServices services = DesktopControllerServices());
    ~App() override;

    // The real pieces of the desktop program: the controller's defaults with the main
    // window and the access-token dialog filled in.
    static ControllerServices DesktopControllerServices();

  protected:
    // Needs a display; shows the main window until it closes and returns false.
    bool initialize() override;

  private:
    Controller _controller;
};

}  // namespace Velmora
