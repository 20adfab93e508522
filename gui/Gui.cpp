/*
 * Initialises GTK at most once per process through call_once, and caches whether a display opened
 * so later calls can return it.
 */
#include "gui/Gui.h"

#include <gtkmm/main.h>

#include <mutex>

namespace Windows {

bool EnsureGtk() {
    static std::once_flag once;
    static bool available = false;
    std::call_once(once, [] {
        available = gtk_init_check(nullptr, nullptr) != FALSE;
        if (available) {
            Gtk::Main::init_gtkmm_internals();
        }
    });
    return available;
}

}  // namespace Windows
