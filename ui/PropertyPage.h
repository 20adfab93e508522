// One page of a tab sheet (PropertySheet): a vertical box with a tab caption, its own
// tooltips, and signals when it becomes or stops being the shown page.
//
// The two result pages of the main window derive from it, build their controls in their
// constructor and are added to the window's PropertySheet, which takes the tab text from
// `caption()`. A page may refuse to be left by overriding onKillActive (and to be shown by
// overriding onSetActive); when the change is accepted, `deactivated` and `activated` are
// emitted.
#pragma once

#include <gtkmm/box.h>
#include <sigc++/signal.h>

#include "ui/ToolTip.h"

namespace Windows {

class PropertyPage : public Gtk::Box {
  public:
    explicit PropertyPage(const Glib::ustring& caption);
    ~PropertyPage() override;

    const Glib::ustring& caption() const { return _caption; }

    // Copies data into the controls; nothing here.
    virtual void updateControls() {}
    // Checks the controls' contents; true here.
    virtual bool validate(bool showMessages);
    // True while the page sits in a sheet whose window exists.
    bool isCreated() const;

    // Called by the sheet when the page is about to be shown or left; false refuses the
    // change. Here: emit activated / deactivated and accept.
    virtual bool onSetActive();
    virtual bool onKillActive();

    sigc::signal<void(PropertyPage&)> activated;
    sigc::signal<void(PropertyPage&)> deactivated;

    ToolTip& toolTip() { return _toolTip; }
    // True once the page is being destroyed; the sheet then no longer asks it anything.
    bool isLeaving() const { return _leaving; }

  protected:
    ToolTip _toolTip;

  private:
    Glib::ustring _caption;
    bool _leaving = false;
};

}  // namespace Windows
