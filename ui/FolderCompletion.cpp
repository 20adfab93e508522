/*
 * Offers the sub-folders of the folder typed so far as completions in an attached entry, both
 * inline and as a popup. Each change of the entry's text takes the part up to its last slash; when
 * that part differs from the folder already listed, the list store is cleared and refilled with
 * that folder's sub-folders, sorted by path.
 */
#include "ui/FolderCompletion.h"

#include <algorithm>
#include <vector>

#include "common/Files.h"
#include "common/FolderListing.h"

namespace Velmora {

FolderCompletion::FolderCompletion()
    : _store(Gtk::ListStore::create(_columns)), _completion(Gtk::EntryCompletion::create()) {
    _completion->set_model(_store);
    _completion->set_text_column(_columns.path);
    _completion->set_inline_completion(true);
    _completion->set_popup_completion(true);
    _completion->set_popup_single_match(false);
    _completion->set_minimum_key_length(1);
}

void FolderCompletion::attach(Gtk::Entry& entry) {
    entry.set_completion(_completion);
    entry.signal_changed().connect([this, &entry] { onChanged(entry); });
}

void FolderCompletion::onChanged(Gtk::Entry& entry) {
    const std::string text = entry.get_text();
    const std::string::size_type slash = text.rfind('/');
    if (slash == std::string::npos) {
        return;
    }
    // For "/home/us" the last slash is at index 5, so folder is "/home/".
    const std::string folder = text.substr(0, slash + 1);
    if (folder != _listedFolder) {
        list(folder);
    }
}

// Lists only folders; a folder that cannot be read offers nothing.
void FolderCompletion::list(const std::string& folder) {
    // Recorded before the listing, so a folder that fails to read is not retried until the typed
    // folder changes.
    _listedFolder = folder;
    _store->clear();
    std::vector<std::string> entries;
    try {
        // The trailing slash is dropped before listing, as in "/home/" to "/home"; a lone "/" is
        // passed unchanged.
        entries =
            Windows::ListFolder(folder.size() > 1 ? folder.substr(0, folder.size() - 1) : folder);
    } catch (...) {
        return;
    }
    std::sort(entries.begin(), entries.end());
    for (const std::string& path : entries) {
        if (DirectoryExists(path.c_str())) {
            (*_store->append())[_columns.path] = folder + path.substr(path.rfind('/') + 1);
        }
    }
}

}  // namespace Velmora
