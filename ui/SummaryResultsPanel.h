// The "Results" page of the main window: one row per finished test with its outcome icon,
// description, result and duration, and a link that saves the list as a CSV file.
#pragma once

#include <gtkmm/box.h>

#include "tester/TestResult.h"
#include "ui/HyperLink.h"
#include "ui/ListViewControl.h"
#include "ui/ResultsPanel.h"

namespace Velmora {

class SummaryResultsPanel : public ResultsPanel {
  public:
    SummaryResultsPanel();

    void clear() override;
    // Asks for a file and writes the list there as CSV; true when a file was written.
    virtual bool save();
    // Appends a row for the result.
    virtual void addResult(const TestResult& result);
    // Decimals of the durations added from now on: 2, or 3 for precise timing.
    void setDecimals(int decimals) { _decimals = decimals; }
    virtual void showSaveLink(bool show);

    Windows::ListViewControl& list() { return _summaryListWindow; }
    Windows::HyperLink& saveLink() { return _exportSummaryHyperlink; }

  private:
    bool onListKey(GdkEventKey* event);

    Windows::ListViewControl _summaryListWindow;
    Gtk::Box _linkRow;
    Windows::HyperLink _exportSummaryHyperlink;
    int _decimals = 2;
};

}  // namespace Velmora
