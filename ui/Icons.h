// Velmora's own icons, kept as SVG in the program's resources and found by icon name
// through GTK's icon theme, so they are drawn sharp at any size and scale factor.
//
// RegisterIcons() runs once before the first window is built (each window that uses the
// icons calls it; later calls do nothing). The results list shows the three result icons
// at 16 x 16, the header bands the application and connect icons at 32 x 32:
//
//     _header.setIcon(Windows::kApplicationIcon);
//     list.insertItem(row, name, Windows::kPassedIcon);
#pragma once

namespace Windows {

// A cloud with two circular sync arrows (also installed for the desktop as "velmora").
inline constexpr const char* kApplicationIcon = "velmora";
// A white check mark on a green disc.
inline constexpr const char* kPassedIcon = "velmora-passed";
// A white cross on a red disc.
inline constexpr const char* kFailedIcon = "velmora-failed";
// A black exclamation mark on a yellow warning triangle.
inline constexpr const char* kNotApplicableIcon = "velmora-not-applicable";
// A red rosette with a green plus: connecting Velmora to an account.
inline constexpr const char* kConnectIcon = "velmora-connect";

// Makes the icons known to the default icon theme; needs GTK initialised.
void RegisterIcons();

}  // namespace Windows
