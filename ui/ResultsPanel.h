// The base of the main window's two tab pages, "Results" and "Details": each shows one
// view of a run and can save it to a file the user picks in the save dialog
// (Windows::BrowseForFile; tests answer it through Windows::FileDialogTestHook).
#pragma once

#include <ctime>
#include <string>

#include "ui/PropertyPage.h"

namespace Velmora {

class ResultsPanel : public Windows::PropertyPage {
  public:
    explicit ResultsPanel(const Glib::ustring& caption);

    // Empties the page.
    virtual void clear() = 0;

  protected:
    // Asks for a file to save to (filter "Name|pattern|...||"), with an overwrite prompt;
    // empty when the user cancelled. The dialog starts in the user's documents folder (the
    // home folder when there is none) with the name "<baseName> YYYY-MM-DD HH-MM<ext>" of
    // the local time, ext being the first filter's; a name typed without an extension gets
    // the chosen filter's.
    std::string chooseSaveFile(const char* filter, const std::string& baseName);

  public:
    // That suggested path, for the time given.
    static std::string SuggestedPath(const std::string& baseName, const std::string& extension,
                                     std::time_t now);

  protected:
    // Writes text to path, replacing the file. On failure shows a warning box that starts
    // with failureText ("Unable to save the results to file") and returns false.
    bool writeFile(const std::string& path, const std::string& text, const char* failureText);
};

}  // namespace Velmora
