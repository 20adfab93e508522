#include "ui/PropertySheet.h"

#include "ui/PropertyPage.h"
#include "ui/WindowThread.h"

namespace Windows {

PropertySheet::PropertySheet() {
    set_scrollable(false);
    // Before GTK's handler, which does the switch, so that a refusal can stop it.
    signal_switch_page().connect(sigc::mem_fun(*this, &PropertySheet::onSwitchPage), false);
}

PropertySheet::~PropertySheet() = default;

void PropertySheet::addPage(PropertyPage& page) {
    CheckWindowThread("PropertySheet::addPage");
    page.show();
    append_page(page, page.caption());
}

PropertyPage* PropertySheet::getActivePage() {
    CheckWindowThread("PropertySheet::getActivePage");
    return dynamic_cast<PropertyPage*>(get_nth_page(get_current_page()));
}

bool PropertySheet::setActivePage(int index) {
    CheckWindowThread("PropertySheet::setActivePage");
    if (index < 0 || index >= get_n_pages()) {
        return false;
    }
    set_current_page(index);
    return get_current_page() == index;
}

// A page taken out (or destroyed) makes GTK show another one: that is no change the pages
// are asked about.
void PropertySheet::on_remove(Gtk::Widget* page) {
    _removing = true;
    Gtk::Notebook::on_remove(page);
    _removing = false;
}

void PropertySheet::onSwitchPage(Gtk::Widget* page, guint index) {
    if (_removing || static_cast<int>(index) == get_current_page()) {
        return;
    }
    auto* const leaving = dynamic_cast<PropertyPage*>(get_nth_page(get_current_page()));
    auto* const entering = dynamic_cast<PropertyPage*>(page);
    if ((leaving != nullptr && leaving->isLeaving()) ||
        (entering != nullptr && entering->isLeaving())) {
        return;
    }
    if ((leaving != nullptr && !leaving->onKillActive()) ||
        (entering != nullptr && !entering->onSetActive())) {
        g_signal_stop_emission_by_name(gobj(), "switch-page");
    }
}

}  // namespace Windows
