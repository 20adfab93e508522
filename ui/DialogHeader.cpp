/*
 * Builds the white header band once in the constructor; setIcon, setTitle and setDescription then
 * fill it, keeping the title and description as plain strings for the getters. display packs the
 * band into a dialog and moves it to the first slot.
 */
#include "ui/DialogHeader.h"

#include <glibmm/markup.h>
#include <gtkmm/cssprovider.h>
#include <gtkmm/dialog.h>

#include "ui/WindowThread.h"

namespace Windows {

DialogHeader::DialogHeader() : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0) {
    // The provider goes on the band's own style context at application priority, so it overrides
    // the theme there and nowhere else in the dialog.
    const Glib::RefPtr<Gtk::CssProvider> css = Gtk::CssProvider::create();
    css->load_from_data("* { background-color: #ffffff; color: #000000; }");
    _band.get_style_context()->add_provider(css, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);

    _icon.set_pixel_size(32);
    _icon.set_valign(Gtk::ALIGN_START);
    _titleLabel.set_xalign(0);
    _descriptionLabel.set_xalign(0);
    _descriptionLabel.set_line_wrap(true);
    _descriptionLabel.set_max_width_chars(60);
    _texts.pack_start(_titleLabel, false, false);
    _texts.pack_start(_descriptionLabel, false, false);
    _texts.set_valign(Gtk::ALIGN_CENTER);
    _row.pack_start(_icon, false, false);
    _row.pack_start(_texts, true, true);
    _row.set_border_width(12);
    _band.add(_row);
    pack_start(_band, false, false);
    pack_start(_line, false, false);
    show_all();
}

void DialogHeader::setIcon(const std::string& iconName) {
    CheckWindowThread("DialogHeader::setIcon");
    _icon.set_from_icon_name(iconName, Gtk::ICON_SIZE_DIALOG);
    // Set again after the icon name, which also carries an icon size, so the image stays at 32
    // pixels.
    _icon.set_pixel_size(32);
}

void DialogHeader::setTitle(const std::string& title) {
    CheckWindowThread("DialogHeader::setTitle");
    _title = title;
    // Escaping keeps a title containing < or & from being read as markup.
    _titleLabel.set_markup("<b>" + Glib::Markup::escape_text(title) + "</b>");
}

void DialogHeader::setDescription(const std::string& description) {
    CheckWindowThread("DialogHeader::setDescription");
    _description = description;
    _descriptionLabel.set_text(description);
}

void DialogHeader::display(Gtk::Dialog& dialog) {
    CheckWindowThread("DialogHeader::display");
    Gtk::Box* const content = dialog.get_content_area();
    content->pack_start(*this, false, false);
    // pack_start appends at the end; reordering to 0 puts the band above any controls already in
    // the content area.
    content->reorder_child(*this, 0);
}

}  // namespace Windows
