/*
 * Turns plain text with <b> tags into Pango mark-up and shows it in a label aligned to the top
 * left that wraps its lines; setText must run on the window thread, keeps the raw text for text()
 * and passes the converted mark-up to set_markup.
 */
#include "ui/MarkupLabel.h"

#include <glibmm/markup.h>

#include "ui/WindowThread.h"

namespace Windows {

std::string BoldMarkup(const std::string& text) {
    static constexpr char kOpen[] = "<b>";
    static constexpr char kClose[] = "</b>";
    std::string markup;
    bool bold = false;
    std::string::size_type position = 0;
    while (position < text.size()) {
        const std::string::size_type tag = text.find('<', position);
        if (tag == std::string::npos) {
            break;
        }
        markup += Glib::Markup::escape_text(text.substr(position, tag - position));
        // A <b> while already bold, or a </b> while not bold, falls to the last branch: "&lt;" is
        // written and the scan moves on by one character, so "a<b>x</b></b>" becomes
        // "a<b>x</b>&lt;/b&gt;".
        if (!bold && text.compare(tag, 3, kOpen) == 0) {
            markup += kOpen;
            bold = true;
            position = tag + 3;
        } else if (bold && text.compare(tag, 4, kClose) == 0) {
            markup += kClose;
            bold = false;
            position = tag + 4;
        } else {
            markup += "&lt;";
            position = tag + 1;
        }
    }
    if (position < text.size()) {
        markup += Glib::Markup::escape_text(text.substr(position));
    }
    if (bold) {
        markup += kClose;
    }
    return markup;
}

MarkupLabel::MarkupLabel() {
    set_xalign(0);
    set_yalign(0);
    set_line_wrap(true);
}

MarkupLabel::MarkupLabel(const std::string& text) : MarkupLabel() {
    setText(text);
}

void MarkupLabel::setText(const std::string& text) {
    CheckWindowThread("MarkupLabel::setText");
    _text = text;
    set_markup(BoldMarkup(text));
}

}  // namespace Windows
