// The list control: CSV export, header-click sorting, striping and the empty message.
#include <gtest/gtest.h>
#include <gtkmm/window.h>

#include <string>
#include <utility>
#include <vector>

#include "tests/ui/GuiTestSupport.h"
#include "ui/ListViewControl.h"

using Windows::ListViewControl;
using Mark = Windows::ListViewControl::SortMark;

namespace {

using Rows = std::vector<std::vector<std::string>>;

// Each heading becomes a left-aligned column 80 wide, appended at the end. A row's first cell goes
// through insertItem and the rest through setItemText, so a row with fewer cells than headings
// leaves the later columns unset. The striping test relies on this. cells.at(0) throws for an
// empty row.
void Fill(ListViewControl& list, const std::vector<std::string>& headings, const Rows& rows) {
    for (const std::string& heading : headings) {
        list.insertColumn(list.getColumnCount(), heading, ListViewControl::Alignment::Left, 80);
    }
    for (const std::vector<std::string>& cells : rows) {
        const int row = list.insertItem(list.getItemCount(), cells.at(0));
        for (std::size_t column = 1; column < cells.size(); ++column) {
            list.setItemText(row, static_cast<int>(column), cells[column]);
        }
    }
}

struct CsvCase {
    const char* name;
    std::vector<std::string> headings;
    Rows rows;
    bool includeHeader;
    // The whole toCSV output, with no newline after the last line.
    std::string expected;
};

class ToCsvTest : public testing::TestWithParam<CsvCase> {};

TEST_P(ToCsvTest, Writes) {
    const CsvCase& param = GetParam();
    // Never shown: toCSV is checked without a window or main loop.
    ListViewControl list(false, true);
    Fill(list, param.headings, param.rows);
    EXPECT_EQ(list.toCSV(param.includeHeader), param.expected);
}

// The cases fix the CSV form. Each non-empty cell is quoted with its inner quotes doubled, and an
// empty cell is nothing between commas. Rows are joined by newlines, and a newline inside a cell
// stays inside its quotes. For example, a cell holding two quote characters becomes six: an
// opening quote, four from doubling and a closing quote.
INSTANTIATE_TEST_SUITE_P(
    Cases, ToCsvTest,
    testing::Values(CsvCase{"NoRowsNoHeader", {"Test", "Result"}, {}, false, ""},
                    CsvCase{"HeaderOnly", {"Test", "Result"}, {}, true, "\"Test\",\"Result\""},
                    CsvCase{"HeaderAndRow",
                            {"Test", "Result"},
                            {{"Upload File", "Passed"}},
                            true,
                            "\"Test\",\"Result\"\n\"Upload File\",\"Passed\""},
                    CsvCase{"QuotesDoubled",
                            {"A", "B"},
                            {{"say \"hi\"", "\"\""}},
                            false,
                            "\"say \"\"hi\"\"\",\"\"\"\"\"\""},
                    CsvCase{"EmptyCellsLeaveAdjacentCommas",
                            {"A", "B", "C", "D"},
                            {{"x", "", "z", ""}, {"", "", "", ""}, {"last", "", "", ""}},
                            false,
                            "\"x\",,\"z\",\n,,,\n\"last\",,,"},
                    CsvCase{"LineBreakStaysInsideTheQuotes",
                            {"Test"},
                            {{"first\nsecond"}, {"next"}},
                            true,
                            "\"Test\"\n\"first\nsecond\"\n\"next\""}),
    [](const testing::TestParamInfo<CsvCase>& info) { return std::string(info.param.name); });

class ShownList : public testing::Test {
  protected:
    void SetUp() override {
        // The window is sized so that header buttons and rows have room; only the list is shown
        // here, and each test shows the window through ShowAndWait.
        window.set_default_size(400, 300);
        window.add(list);
        list.show_all();
    }
    Gtk::Window window;
    ListViewControl list{true, true};
};

TEST_F(ShownList, HeaderClicksSetDescendingThenAscendingAndSortThroughCompare) {
    Fill(list, {"Test", "Seconds"}, {{"b", "2"}, {"a", "1"}, {"c", "3"}});
    std::vector<std::pair<int, bool>> sortedCalls;
    // result is negative, zero or positive like string::compare, with the operands swapped when
    // descending, so the expected CSV orders follow plain byte order.
    list.compare.connect([&](int first, int second, int column, bool ascending, int& result) {
        const std::string a = list.getItemText(first, column);
        const std::string b = list.getItemText(second, column);
        result = ascending ? a.compare(b) : b.compare(a);
    });
    list.sorted.connect(
        [&](int column, bool ascending) { sortedCalls.emplace_back(column, ascending); });
    ASSERT_TRUE(ui_test::ShowAndWait(window));
    Gtk::Widget* const header = list.view().get_column(1)->get_button();
    ASSERT_NE(header, nullptr);

    // A first click on a column sorts it descending (c, b, a); a second click on the same column
    // flips it to ascending.
    ui_test::Click(*header);
    ASSERT_TRUE(ui_test::PumpUntil([&] { return sortedCalls.size() == 1; }));
    EXPECT_EQ(list.getSortMark(1), Mark::Descending);
    EXPECT_EQ(list.getSortMark(0), Mark::None);
    EXPECT_EQ(list.toCSV(false), "\"c\",\"3\"\n\"b\",\"2\"\n\"a\",\"1\"");

    ui_test::Click(*header);
    ASSERT_TRUE(ui_test::PumpUntil([&] { return sortedCalls.size() == 2; }));
    EXPECT_EQ(list.getSortMark(1), Mark::Ascending);
    EXPECT_EQ(list.toCSV(false), "\"a\",\"1\"\n\"b\",\"2\"\n\"c\",\"3\"");
    // sorted receives the column and the ascending flag once per click, in click order.
    EXPECT_EQ(sortedCalls, (std::vector<std::pair<int, bool>>{{1, false}, {1, true}}));

    // Another column's click takes the mark away from the first.
    ui_test::Click(*list.view().get_column(0)->get_button());
    ASSERT_TRUE(ui_test::PumpUntil([&] { return sortedCalls.size() == 3; }));
    EXPECT_EQ(list.getSortMark(0), Mark::Descending);
    EXPECT_EQ(list.getSortMark(1), Mark::None);
}

TEST_F(ShownList, WithoutCompareHandlerRowsKeepTheirOrder) {
    Fill(list, {"Test"}, {{"b"}, {"a"}, {"c"}});
    // The descending mark is still set, but with no compare handler connected the rows stay in
    // insertion order b, a, c.
    list.sortByColumn(0);
    EXPECT_EQ(list.getSortMark(0), Mark::Descending);
    EXPECT_EQ(list.toCSV(false), "\"b\"\n\"a\"\n\"c\"");
}

// Waits until the view has drawn itself again.
void RedrawAndWait(ListViewControl& list) {
    // Draws are counted only while the handler is connected; the sync afterwards makes sure the
    // drawing has reached the server before its pixels are read.
    int draws = 0;
    sigc::connection counter =
        list.view().signal_draw().connect([&](const Cairo::RefPtr<Cairo::Context>&) {
            ++draws;
            return false;
        });
    list.view().queue_draw();
    EXPECT_TRUE(ui_test::PumpUntil([&] { return draws > 0; }));
    counter.disconnect();
    gdk_display_sync(gdk_display_get_default());
}

// The colour of the view's pixel at x, y of the given row's first cell.
guint32 PixelInRow(Gtk::Window& window, ListViewControl& list, int row) {
    // Column 1's background area is used: the rows fill only column 0, so a point there shows the
    // row background without text, 3 pixels in from the cell's right edge at mid-height.
    Gdk::Rectangle cell;
    list.view().get_background_area(Gtk::TreePath(std::to_string(row)), *list.view().get_column(1),
                                    cell);
    int x = 0;
    int y = 0;
    // Bin-window coordinates leave out the header, so the point is converted to widget coordinates
    // and then to window coordinates before one pixel is read.
    list.view().convert_bin_window_to_widget_coords(cell.get_x() + cell.get_width() - 3,
                                                    cell.get_y() + cell.get_height() / 2, x, y);
    int windowX = 0;
    int windowY = 0;
    list.view().translate_coordinates(window, x, y, windowX, windowY);
    const Glib::RefPtr<Gdk::Pixbuf> pixel =
        Gdk::Pixbuf::create(window.get_window(), windowX, windowY, 1, 1);
    const guint8* const p = pixel->get_pixels();
    // Packed as 0xRRGGBB from the first three channels.
    return (guint32(p[0]) << 16) | (guint32(p[1]) << 8) | p[2];
}

TEST_F(ShownList, OddRowsOfAStripedListAreDarker) {
    Fill(list, {"Test", "Empty"}, {{"a"}, {"b"}, {"c"}});
    ASSERT_TRUE(ui_test::ShowAndWait(window));
    // The focused list selects its first row; selection colours are not what is checked.
    list.view().get_selection()->unselect_all();
    RedrawAndWait(list);
    const guint32 even = PixelInRow(window, list, 0);
    const guint32 odd = PixelInRow(window, list, 1);
    // Rows 0 and 2 match and row 1 differs, so every other row is striped.
    EXPECT_EQ(PixelInRow(window, list, 2), even);
    EXPECT_NE(odd, even);
    // Every channel at 95 %, give or take rounding.
    for (const int shift : {16, 8, 0}) {
        // For example, an even channel of 0xFF expects 242.25, so 241 to 243 pass.
        const double expected = ((even >> shift) & 0xFF) * 0.95;
        EXPECT_NEAR((odd >> shift) & 0xFF, expected, 1.5) << shift;
    }
}

TEST_F(ShownList, EmptyMessageIsDrawnOnlyWhileEmptyAndNotEmpty) {
    Fill(list, {"Test"}, {});
    // Whole-window pixel buffers are compared as byte strings, so any visible change anywhere
    // counts.
    const auto snapshot = [&] {
        RedrawAndWait(list);
        const Glib::RefPtr<Gdk::Pixbuf> shot =
            Gdk::Pixbuf::create(window.get_window(), 0, 0, window.get_width(), window.get_height());
        return std::string(reinterpret_cast<const char*>(shot->get_pixels()),
                           shot->get_byte_length());
    };
    // Cleared before the first show so that the baseline picture has no message.
    list.setEmptyMessage("");
    ASSERT_TRUE(ui_test::ShowAndWait(window));
    const std::string blank = snapshot();
    list.setEmptyMessage("Nothing here yet");
    // On an empty list the message must change the picture, and once it is cleared the picture
    // must be back to the baseline.
    EXPECT_TRUE(snapshot() != blank);
    list.setEmptyMessage("");
    EXPECT_TRUE(snapshot() == blank);
    // A row hides the message.
    list.setEmptyMessage("Nothing here yet");
    // Inserted while the message is set, so withRow would already show the message if a row did
    // not hide it; clearing it must then change nothing.
    list.insertItem(0, "");
    const std::string withRow = snapshot();
    list.setEmptyMessage("");
    EXPECT_TRUE(snapshot() == withRow);
}

}  // namespace
