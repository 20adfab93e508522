// A tab sheet (Gtk::Notebook) of PropertyPage objects.
//
// The main window adds its two result pages, summary first, and packs the sheet where the
// template's placeholder sits. Every page is built and added at once, the first one shown.
// Changing tabs asks the page being left (onKillActive) and the page being shown
// (onSetActive); either may refuse, and the sheet then stays where it was.
#pragma once

#include <gtkmm/notebook.h>

namespace Windows {

class PropertyPage;

class PropertySheet : public Gtk::Notebook {
  public:
    PropertySheet();
    ~PropertySheet() override;

    // Adds the page behind a tab reading its caption; the sheet does not own it.
    void addPage(PropertyPage& page);
    int getPageCount() const { return get_n_pages(); }
    PropertyPage* getActivePage();
    // Switches as a tab click does; false when a page refused or the index is bad.
    bool setActivePage(int index);

  protected:
    void on_remove(Gtk::Widget* page) override;

  private:
    void onSwitchPage(Gtk::Widget* page, guint index);

    bool _removing = false;
};

}  // namespace Windows
