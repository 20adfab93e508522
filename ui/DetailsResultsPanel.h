// The "Details" page of the main window: the run's whole transcript, read-only, and a link
// that saves it as a text file.
#pragma once

#include <gtkmm/label.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/textview.h>

#include "ui/HyperLink.h"
#include "ui/ResultsPanel.h"

namespace Velmora {

class DetailsResultsPanel : public ResultsPanel {
  public:
    DetailsResultsPanel();

    void clear() override;
    // Asks for a file and writes the transcript there; true when a file was written.
    virtual bool save();
    // Replaces the whole text and scrolls to its end.
    virtual void setTranscript(const std::string& text);
    virtual void showSaveLink(bool show);

    // The transcript as shown, trimmed of leading and trailing white space when trim is set.
    std::string getText(bool trim) const;

    Gtk::TextView& transcript() { return _transcriptEdit; }
    Windows::HyperLink& saveLink() { return _saveTranscriptHyperlink; }

  private:
    bool onTranscriptKey(GdkEventKey* event);
    // Whether the view stands at the end of the text.
    bool atEnd() const;
    // Scrolls to the end while the view follows it.
    void keepEndInView();

    Gtk::Label _label;
    Gtk::ScrolledWindow _transcriptWindow;
    Gtk::TextView _transcriptEdit;
    Gtk::Box _linkRow;
    Windows::HyperLink _saveTranscriptHyperlink;
    // The view follows the newest line until the reader scrolls away from it.
    bool _followEnd = true;
};

}  // namespace Velmora
