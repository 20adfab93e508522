// Static text in which <b>...</b> is shown bold; everything else is shown as it stands
// (no other mark-up, entities or angle brackets are interpreted).
//
// The access-token dialog shows its instructions with it:
//     _instructionsStatic.setText(ExpandApplicationName("You must <b>connect %APP</b> ..."));
#pragma once

#include <gtkmm/label.h>

#include <string>

namespace Windows {

class MarkupLabel : public Gtk::Label {
  public:
    MarkupLabel();
    explicit MarkupLabel(const std::string& text);

    void setText(const std::string& text);
    const std::string& text() const { return _text; }

  private:
    std::string _text;
};

// The Pango mark-up for text: <b> and </b> become bold, everything else is escaped. An
// unmatched </b> is shown as text; a <b> left open ends with the text.
std::string BoldMarkup(const std::string& text);

}  // namespace Windows
