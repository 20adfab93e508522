// Access to the display for the layer's windows.
#pragma once

namespace Windows {

// Initialises GTK once for the process; false when no display can be opened.
bool EnsureGtk();

}  // namespace Windows
