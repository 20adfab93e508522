// A progress bar with a text drawn over it: the window text when there is one, otherwise
// the percentage.
//
// The main window shows the run's progress with it: range 0 to 5, the position advanced by
// one per result, and texts such as "Testing Dropbox: 40%".
#pragma once

#include <gtkmm/progressbar.h>

#include <string>

namespace Windows {

class TextProgressBar : public Gtk::ProgressBar {
  public:
    TextProgressBar();

    void setRange(int lower, int upper);
    int lower() const { return _lower; }
    int upper() const { return _upper; }
    // Clamped to the range.
    void setPos(int position);
    int getPos() const { return _position; }
    // Moves the position by delta and returns the old one.
    int offsetPos(int delta);

    void setWindowText(const std::string& text);
    const std::string& windowText() const { return _text; }

  private:
    void update();

    int _lower = 0;
    int _upper = 100;
    int _position = 0;
    std::string _text;
};

}  // namespace Windows
