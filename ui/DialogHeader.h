// The white band across the top of a dialog: a 32 x 32 icon, a bold title and a line of
// description.
//
// The main window and the access-token dialog set its three parts and call display(),
// which puts the band above everything else in the dialog; the dialog grows by the band's
// height and its controls keep their places below it.
#pragma once

#include <gtkmm/box.h>
#include <gtkmm/eventbox.h>
#include <gtkmm/image.h>
#include <gtkmm/label.h>
#include <gtkmm/separator.h>

#include <string>

namespace Gtk {
class Dialog;
}

namespace Windows {

class DialogHeader : public Gtk::Box {
  public:
    DialogHeader();

    // An icon of the icon theme (our own are in the application's resources).
    void setIcon(const std::string& iconName);
    void setTitle(const std::string& title);
    void setDescription(const std::string& description);
    const std::string& title() const { return _title; }
    const std::string& description() const { return _description; }

    // Puts the band at the top of the dialog's content.
    void display(Gtk::Dialog& dialog);

  private:
    std::string _title;
    std::string _description;
    Gtk::EventBox _band;
    Gtk::Box _row{Gtk::ORIENTATION_HORIZONTAL, 12};
    Gtk::Image _icon;
    Gtk::Box _texts{Gtk::ORIENTATION_VERTICAL, 4};
    Gtk::Label _titleLabel;
    Gtk::Label _descriptionLabel;
    Gtk::Separator _line;
};

}  // namespace Windows
