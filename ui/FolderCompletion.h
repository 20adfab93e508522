// Completion of folder paths in an edit field: as the user types, the sub-folders of the
// folder typed so far are offered in a list below the field, and the first match is
// appended inline.
#pragma once

#include <gtkmm/entry.h>
#include <gtkmm/entrycompletion.h>
#include <gtkmm/liststore.h>

#include <string>

namespace Velmora {

class FolderCompletion {
  public:
    FolderCompletion();
    // Starts completing in entry; call once.
    void attach(Gtk::Entry& entry);

    // The folder whose sub-folders are offered now (with its trailing "/").
    const std::string& listedFolder() const { return _listedFolder; }

  private:
    struct Columns : Gtk::TreeModelColumnRecord {
        Columns() { add(path); }
        Gtk::TreeModelColumn<Glib::ustring> path;
    };

    void onChanged(Gtk::Entry& entry);
    void list(const std::string& folder);

    Columns _columns;
    Glib::RefPtr<Gtk::ListStore> _store;
    Glib::RefPtr<Gtk::EntryCompletion> _completion;
    std::string _listedFolder;
};

}  // namespace Velmora
