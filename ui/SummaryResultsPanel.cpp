/*
 * Fills the Results tab: a non-sortable list with four columns gets one row per result, in the
 * order the results arrive, holding an outcome icon, the catalogue's description, the outcome text
 * and a formatted duration. Below the list sits a link that stays hidden until showSaveLink shows
 * it; clicking it asks for a file and writes the list there as CSV with its headings. F1 pressed
 * on the list opens an explanatory balloon.
 */
#include "ui/SummaryResultsPanel.h"

#include <gdk/gdkkeysyms.h>

#include <cstdio>

#include "common/Trace.h"
#include "tester/TestCatalogue.h"
#include "ui/BalloonMessage.h"
#include "ui/Icons.h"

namespace Velmora {

namespace {

// The fourth column inserted by the constructor, "Duration (s)".
constexpr int kColumnDuration = 3;

// NotJudged, and any value the switch does not list, gets the not-applicable icon.
const char* OutcomeIcon(Outcome outcome) {
    switch (outcome) {
        case Outcome::Passed:
            return Windows::kPassedIcon;
        case Outcome::Failed:
            return Windows::kFailedIcon;
        case Outcome::NotJudged:
            break;
    }
    return Windows::kNotApplicableIcon;
}

}  // namespace

SummaryResultsPanel::SummaryResultsPanel()
    : ResultsPanel("Results"),
      // Not sortable: the rows keep the order in which the tests ran, and so does the CSV.
      _summaryListWindow(false, false),
      _linkRow(Gtk::ORIENTATION_HORIZONTAL) {
    set_border_width(6);
    set_spacing(6);
    _summaryListWindow.set_name("IDLC_VELMORA_RESULTSPAGE");
    // With no message, the list stays blank until the first result arrives.
    _summaryListWindow.setEmptyMessage("");
    _summaryListWindow.set_shadow_type(Gtk::SHADOW_IN);
    // The design's widths (110, 380, 60, 70 pixels) are for a smaller system font; here
    // the names and durations get the room their text needs and the description the rest.
    using Alignment = Windows::ListViewControl::Alignment;
    _summaryListWindow.insertColumn(0, "Test", Alignment::Left, 150);
    _summaryListWindow.insertColumn(1, "Description", Alignment::Left, 320);
    _summaryListWindow.insertColumn(2, "Result", Alignment::Left, 65);
    _summaryListWindow.insertColumn(3, "Duration (s)", Alignment::Right, 95);
    // Description takes whatever width the other columns leave.
    _summaryListWindow.setExpandingColumn(1);
    // Connected before the tree view's own handler, so returning true for F1 keeps the key from
    // the view.
    _summaryListWindow.view().signal_key_press_event().connect(
        sigc::mem_fun(*this, &SummaryResultsPanel::onListKey), false);
    pack_start(_summaryListWindow, Gtk::PACK_EXPAND_WIDGET);

    _exportSummaryHyperlink.set_name("IDS_VELMORA_RESULTSPAGE_EXPORT");
    _exportSummaryHyperlink.setText("Save these results to a CSV file...");
    // Its own width, at the left of the row: stretched across it, the link stood in the middle.
    _exportSummaryHyperlink.setAutoSize(true);
    _exportSummaryHyperlink.set_xalign(0.0);
    _exportSummaryHyperlink.setUrl("Export these results to a CSV file...");
    // The handler returns true whether or not save wrote a file.
    _exportSummaryHyperlink.linkClicked.connect([this](Windows::HyperLink&) {
        save();
        return true;
    });
    _linkRow.pack_start(_exportSummaryHyperlink, Gtk::PACK_SHRINK);
    pack_start(_linkRow, Gtk::PACK_SHRINK);
    // show_all_children would show the link too, so it is hidden again and marked no-show-all;
    // from then on only showSaveLink makes it visible.
    show_all_children();
    _exportSummaryHyperlink.hide();
    _exportSummaryHyperlink.set_no_show_all(true);
}

void SummaryResultsPanel::clear() {
    _summaryListWindow.deleteAllItems();
}

void SummaryResultsPanel::addResult(const TestResult& result) {
    // Rows are always appended, so the list keeps the order of the addResult calls.
    const int row = _summaryListWindow.insertItem(_summaryListWindow.getItemCount(), result.name,
                                                  OutcomeIcon(result.outcome));
    const std::string description = TestDescription(result.name);
    // A name the catalogue does not know trips an assertion and leaves the Description cell empty.
    if (description.empty()) {
        ASSERT_FAILED("Unrecognized test name!");
    } else {
        _summaryListWindow.setItemText(row, 1, description);
    }
    _summaryListWindow.setItemText(row, 2, OutcomeText(result.outcome));
    // A duration of exactly zero leaves the cell empty; otherwise 3.14159 seconds prints as "3.14"
    // with 2 decimals, or "3.142" with 3.
    if (result.seconds != 0.0) {
        char duration[64];
        std::snprintf(duration, sizeof duration, "%.*f", _decimals, result.seconds);
        _summaryListWindow.setItemText(row, kColumnDuration, duration);
    }
}

void SummaryResultsPanel::showSaveLink(bool show) {
    _exportSummaryHyperlink.set_visible(show);
}

bool SummaryResultsPanel::save() {
    // The first filter's pattern makes ".csv" the suggested extension.
    const std::string path =
        chooseSaveFile("CSV Files (*.csv)|*.csv|Text Files (*.txt)|*.txt|All Files (*.*)|*.*||",
                       "Velmora results");
    // An empty path means the dialog was cancelled, and nothing is written.
    if (path.empty()) {
        return false;
    }
    return writeFile(path, _summaryListWindow.toCSV(true), "Unable to save the results to file");
}

// F1 on the list explains it.
bool SummaryResultsPanel::onListKey(GdkEventKey* event) {
    // Any other key returns false, so the view handles it as usual.
    if (event->keyval != GDK_KEY_F1) {
        return false;
    }
    Windows::BalloonMessage::Launch("Results", "The results of all tests performed.",
                                    &_summaryListWindow, Windows::BalloonMessage::Icon::Information,
                                    20000);
    return true;
}

}  // namespace Velmora
