// The base of the main window's two tab pages, "Results" and "Details": each shows one
// view of a run and can save it to a file the user picks.
//
// The file is picked through a save-file chooser that tests can replace; by default it is
// the system's save dialog (Windows::BrowseForFile).
#pragma once

#include <functional>
#include <string>

#include "ui/PropertyPage.h"

namespace Velmora {

class ResultsPanel : public Windows::PropertyPage {
  public:
    // (owner window, filter "Name|pattern|...||") -> the chosen path, empty when cancelled.
    using SaveFileChooser = std::function<std::string(Gtk::Window* owner, const char* filter)>;

    explicit ResultsPanel(const Glib::ustring& caption);

    // Empties the page.
    virtual void clear() = 0;

    void setSaveFileChooser(SaveFileChooser chooser) { _chooseSaveFile = std::move(chooser); }

  protected:
    // Asks for a file to save to; empty when the user cancelled.
    std::string chooseSaveFile(const char* filter);
    // Writes text to path, replacing the file. On failure shows a warning box that starts
    // with failureText ("Unable to save the results to file") and returns false.
    bool writeFile(const std::string& path, const std::string& text, const char* failureText);

  private:
    SaveFileChooser _chooseSaveFile;
};

}  // namespace Velmora
