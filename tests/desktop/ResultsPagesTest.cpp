// The main window's two pages as a user sees them on screen: the transcript keeps its newest
// line in view and wraps long lines; the results keep the order in which the tests ran.
#include <glib.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>

#include "common/ApplicationName.h"
#include "gui/Gui.h"
#include "tests/support/TempDir.h"
#include "tests/ui/GuiTestSupport.h"
#include "ui/VelmoraDialog.h"

using testing_support::TempDir;
using Velmora::Dialog;

namespace {

constexpr int kDetailsPage = 1;

// A transcript of count lines, each ending in "\r\n" as the controller hands it over.
std::string Transcript(int count, const std::string& last) {
    std::string text;
    for (int line = 1; line < count; ++line) {
        text += "Line " + std::to_string(line) + " of the run\r\n";
    }
    return text + last + "\r\n";
}

class ResultsPagesTest : public testing::Test {
  protected:
    void SetUp() override {
        if (!Windows::EnsureGtk()) {
            GTEST_SKIP() << "no display";
        }
        SetApplicationName("Velmora");
        g_setenv("XDG_CONFIG_HOME", _config.path().c_str(), TRUE);
        _dialog = std::make_unique<Dialog>();
        ASSERT_TRUE(ui_test::ShowAndWait(*_dialog));
    }
    void TearDown() override { _dialog.reset(); }

    // From a worker thread, as the controller does it; then the window lays it out.
    void setTranscript(const std::string& text) {
        std::thread worker([&] { _dialog->setTranscript(text); });
        worker.join();
        settle();
    }
    static void settle() {
        ui_test::PumpUntil([] { return g_main_context_pending(nullptr) == FALSE; }, 5000);
    }
    // Whether the last character of the line (0-based) is inside the visible part of the
    // transcript, across and down.
    bool lineEndVisible(int line) {
        Gtk::TextView& view = _dialog->detailsPanel().transcript();
        Gtk::TextIter end = view.get_buffer()->get_iter_at_line(line);
        end.forward_to_line_end();
        end.backward_char();
        Gdk::Rectangle visible;
        view.get_visible_rect(visible);
        const Gdk::Rectangle at = [&] {
            Gdk::Rectangle location;
            view.get_iter_location(end, location);
            return location;
        }();
        return at.get_y() >= visible.get_y() &&
               at.get_y() + at.get_height() <= visible.get_y() + visible.get_height() &&
               at.get_x() >= visible.get_x() &&
               at.get_x() + at.get_width() <= visible.get_x() + visible.get_width();
    }
    int lastLine() {
        return _dialog->detailsPanel().transcript().get_buffer()->get_line_count() - 2;
    }

    TempDir _config;
    std::unique_ptr<Dialog> _dialog;
};

}  // namespace

TEST_F(ResultsPagesTest, TranscriptOnShowFollowsItsNewestLineThroughARun) {
    _dialog->propertySheet().setActivePage(kDetailsPage);
    settle();
    for (const int lines : {3, 13, 25, 37}) {
        setTranscript(Transcript(lines, "Line " + std::to_string(lines) + " is the newest"));
        EXPECT_TRUE(lineEndVisible(lastLine())) << lines << " lines";
    }
}

TEST_F(ResultsPagesTest, TranscriptShownAfterTheRunStandsAtItsEnd) {
    setTranscript(Transcript(37, "===== Done ====="));
    _dialog->propertySheet().setActivePage(kDetailsPage);
    settle();
    EXPECT_EQ(_dialog->detailsPanel().getText(true).substr(
                  _dialog->detailsPanel().getText(true).size() - 16),
              "===== Done =====");
    EXPECT_TRUE(lineEndVisible(lastLine()));
}

TEST_F(ResultsPagesTest, LongTranscriptLinesAreWrappedIntoView) {
    _dialog->propertySheet().setActivePage(kDetailsPage);
    settle();
    const std::string longLine =
        "Error: " + std::string(40, 'x') + " " + std::string(300, 'y') + " and the end";
    setTranscript(Transcript(5, longLine));
    EXPECT_TRUE(lineEndVisible(lastLine()));
}

TEST_F(ResultsPagesTest, ReaderWhoScrolledBackIsLeftThere) {
    _dialog->propertySheet().setActivePage(kDetailsPage);
    settle();
    setTranscript(Transcript(30, "Line 30"));
    ASSERT_TRUE(lineEndVisible(lastLine()));
    Gtk::TextView& view = _dialog->detailsPanel().transcript();
    view.get_vadjustment()->set_value(0);
    settle();
    setTranscript(Transcript(31, "Line 31"));
    EXPECT_TRUE(lineEndVisible(0));
    EXPECT_FALSE(lineEndVisible(lastLine()));
}

TEST_F(ResultsPagesTest, HeaderClicksLeaveTheResultsInTheOrderTheTestsRan) {
    const char* const ran[] = {"Upload Folder", "Upload File", "Delete Cloud File"};
    std::thread worker([&] {
        double seconds = 9.0;
        for (const char* name : ran) {
            TestResult result;
            result.name = name;
            result.outcome = Outcome::Passed;
            result.seconds = seconds;
            seconds -= 2.0;
            _dialog->addResult(result);
        }
    });
    worker.join();
    settle();
    Windows::ListViewControl& list = _dialog->summaryPanel().list();
    const std::string csv = list.toCSV(true);
    for (const int column : {3, 3, 0, 0}) {
        ui_test::Click(*list.view().get_column(column)->get_button());
        settle();
        for (int row = 0; row < 3; ++row) {
            EXPECT_EQ(list.getItemText(row, 0), ran[row]) << "after a click on column " << column;
        }
    }
    EXPECT_EQ(list.toCSV(true), csv);
}

namespace {

// The widget point at the middle of a cell of the results list.
void CellCentre(Windows::ListViewControl& list, int row, int column, int& x, int& y) {
    Gdk::Rectangle area;
    list.view().get_cell_area(Gtk::TreeModel::Path(std::to_string(row)),
                              *list.view().get_column(column), area);
    list.view().convert_bin_window_to_widget_coords(area.get_x() + area.get_width() / 2,
                                                    area.get_y() + area.get_height() / 2, x, y);
}

}  // namespace

// The longest description does not fit the window's first size: its cell offers the whole
// text as a tooltip. A wider window gives the Description column the extra width, until the
// text fits and the tooltip goes.
TEST_F(ResultsPagesTest, CutOffDescriptionsShowWholeAndTheColumnTakesTheSpareWidth) {
    const std::string longest =
        "Check that a file removed from the Dropbox folder is removed from the cloud";
    std::thread worker([&] {
        for (const char* name : {"Upload File", "Delete Local File"}) {
            TestResult result;
            result.name = name;
            result.outcome = Outcome::Passed;
            result.seconds = 1.0;
            _dialog->addResult(result);
        }
    });
    worker.join();
    settle();
    Windows::ListViewControl& list = _dialog->summaryPanel().list();
    int x = 0;
    int y = 0;
    CellCentre(list, 1, 1, x, y);
    ASSERT_EQ(list.cutOffText(x, y), longest);
    CellCentre(list, 1, 2, x, y);
    EXPECT_EQ(list.cutOffText(x, y), "");  // "Passed" fits

    const int listWidth = list.get_allocated_width();
    const int listHeight = list.get_allocated_height();
    const int descriptionWidth = list.view().get_column(1)->get_width();
    _dialog->resize(_dialog->get_allocated_width() + 500, _dialog->get_allocated_height() + 200);
    ASSERT_TRUE(ui_test::PumpUntil([&] { return list.get_allocated_width() > listWidth + 400; }));
    settle();
    EXPECT_GT(list.get_allocated_height(), listHeight + 150);
    EXPECT_GT(list.view().get_column(1)->get_width(), descriptionWidth + 400);
    for (const int column : {0, 2, 3}) {
        EXPECT_EQ(list.view().get_column(column)->get_width(),
                  list.view().get_column(column)->get_fixed_width());
    }
    CellCentre(list, 1, 1, x, y);
    EXPECT_EQ(list.cutOffText(x, y), "");
}

// The save links stand at the left edge of their page, under the list and the transcript.
TEST_F(ResultsPagesTest, SaveLinksStandAtTheLeft) {
    _dialog->onTestStarted();
    _dialog->onTestDone();
    for (const int page : {0, kDetailsPage}) {
        _dialog->propertySheet().setActivePage(page);
        settle();
        Windows::HyperLink& link =
            page == 0 ? _dialog->summaryPanel().saveLink() : _dialog->detailsPanel().saveLink();
        Gtk::Widget& pageWidget = page == 0 ? static_cast<Gtk::Widget&>(_dialog->summaryPanel())
                                            : static_cast<Gtk::Widget&>(_dialog->detailsPanel());
        ASSERT_TRUE(ui_test::PumpUntil([&] { return link.get_allocated_width() > 1; }));
        settle();
        int textX = 0;
        int textY = 0;
        link.get_layout_offsets(textX, textY);
        int pageX = 0;
        int pageY = 0;
        // Offsets count from the parent's window, as the label has none of its own.
        link.translate_coordinates(pageWidget, textX - link.get_allocation().get_x(),
                                   textY - link.get_allocation().get_y(), pageX, pageY);
        EXPECT_LE(pageX, 20) << "page " << page << " of width " << pageWidget.get_allocated_width();
    }
}
