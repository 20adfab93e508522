#include "ui/PropertyPage.h"

#include "ui/WindowThread.h"

namespace Windows {

PropertyPage::PropertyPage(const Glib::ustring& caption)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 6), _caption(caption) {
    _toolTip.setInitialDelay(1000);
    set_border_width(10);
}

// Leaves the sheet while the page is still whole: the sheet switches to another page when
// the shown one goes, and must not ask a half-destroyed one.
PropertyPage::~PropertyPage() {
    _leaving = true;
    if (Gtk::Container* const sheet = get_parent()) {
        sheet->remove(*this);
    }
}

bool PropertyPage::validate(bool /*showMessages*/) {
    return true;
}

bool PropertyPage::isCreated() const {
    CheckWindowThread("PropertyPage::isCreated");
    const Gtk::Widget* const sheet = get_parent();
    return sheet != nullptr && sheet->get_realized();
}

bool PropertyPage::onSetActive() {
    activated.emit(*this);
    return true;
}

bool PropertyPage::onKillActive() {
    deactivated.emit(*this);
    return true;
}

}  // namespace Windows
