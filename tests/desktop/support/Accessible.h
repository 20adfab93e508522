// Finds the widgets of a running program through the accessibility bus (AT-SPI), so that a
// test can press them with real input events at their place on the screen, and reads what
// they show.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

namespace testing_support {

struct ScreenBox {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    int centreX() const { return x + width / 2; }
    int centreY() const { return y + height / 2; }
};

// What a widget looks like to a screen reader.
struct AccessibleWidget {
    ScreenBox box;
    std::string name;
    bool showing = false;
    bool enabled = false;
    bool focused = false;  // has the keyboard focus
    double value = 0.0;    // progress bars and other value widgets: the value and its top
    double maximum = 0.0;
};

class AccessibleApp {
  public:
    explicit AccessibleApp(pid_t pid);

    // The first showing widget of the role ("push button", "text", "label", "link",
    // "progress bar", "page tab", ...) whose name is name (any name when empty).
    std::optional<AccessibleWidget> find(const std::string& role, const std::string& name) const;
    // The showing widget of the role that has the keyboard focus, if any.
    std::optional<AccessibleWidget> findFocused(const std::string& role) const;

  private:
    std::optional<AccessibleWidget> search(const std::string& role, const std::string& name,
                                           bool focusedOnly) const;

    pid_t _pid;
};

}  // namespace testing_support
