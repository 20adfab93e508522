#include "ui/OwnerWindow.h"

namespace Velmora {

Gtk::Window* OwnerWindow(MessageOwner* owner) {
    // The windows derive from both, so the owner is turned into its window sideways.
    return dynamic_cast<Gtk::Window*>(owner);
}

}  // namespace Velmora
