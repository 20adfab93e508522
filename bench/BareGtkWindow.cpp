// The yardstick for velmora's start-up: a GTK window of about the same size with a label and
// nothing behind it, started the same way.
#include <gtkmm/application.h>
#include <gtkmm/label.h>
#include <gtkmm/window.h>

int main(int argc, char** argv) {
    const Glib::RefPtr<Gtk::Application> application =
        Gtk::Application::create(argc, argv, "app.velmora.BareWindow");
    Gtk::Window window;
    window.set_title("Bare GTK window");
    window.set_default_size(681, 485);
    Gtk::Label label("A bare GTK window");
    window.add(label);
    label.show();
    return application->run(window);
}
