// The GTK window behind the owner of a message box that the controller passes on.
#pragma once

#include <gtkmm/window.h>

#include "controller/MessageOwner.h"

namespace Velmora {

// The window itself when owner is one of the program's windows; null for no owner, or for
// one that is no GTK window (a test's stand-in), so that the box then has no parent.
Gtk::Window* OwnerWindow(MessageOwner* owner);

}  // namespace Velmora
