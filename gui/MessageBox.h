// Modal message boxes.
#pragma once

#include <string>

namespace Gtk {
class Window;
}

namespace Windows {

enum class MessageBoxIcon { Information, Warning, Error, Question };

// Shows a modal box with one OK button and returns when the user closed it. Without a
// display the caption and text go to standard error instead.
void ShowMessageBox(Gtk::Window* owner, const std::string& text, const std::string& caption,
                    MessageBoxIcon icon);

}  // namespace Windows
