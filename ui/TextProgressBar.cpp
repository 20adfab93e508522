/*
 * Keeps an integer range and position for a GTK progress bar. Each setter must run on the window
 * thread; it clamps, stores the value and calls update, which turns the position into a fraction
 * and sets the stored text, or no text at all.
 */
#include "ui/TextProgressBar.h"

#include <algorithm>

#include "ui/WindowThread.h"

namespace Windows {

TextProgressBar::TextProgressBar() {
    set_show_text(true);
    update();
}

void TextProgressBar::setRange(int lower, int upper) {
    CheckWindowThread("TextProgressBar::setRange");
    _lower = lower;
    // An upper below lower collapses the range to one point: setRange(5, 2) gives 5 to 5, and the
    // fraction is then 0.
    _upper = std::max(lower, upper);
    _position = std::clamp(_position, _lower, _upper);
    update();
}

void TextProgressBar::setPos(int position) {
    CheckWindowThread("TextProgressBar::setPos");
    _position = std::clamp(position, _lower, _upper);
    update();
}

int TextProgressBar::offsetPos(int delta) {
    const int old = _position;
    setPos(_position + delta);
    return old;
}

void TextProgressBar::setWindowText(const std::string& text) {
    CheckWindowThread("TextProgressBar::setWindowText");
    _text = text;
    update();
}

void TextProgressBar::update() {
    const int span = _upper - _lower;
    // Example: range 0 to 5 at position 2 gives 2 / 5 = 0.4.
    set_fraction(span > 0 ? static_cast<double>(_position - _lower) / span : 0.0);
    // No text at all makes GTK draw the percentage.
    gtk_progress_bar_set_text(gobj(), _text.empty() ? nullptr : _text.c_str());
}

}  // namespace Windows
