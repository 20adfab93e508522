// A list with columns (a Gtk::TreeView over a list store, inside its own scrolled window):
// text cells, an icon in the first column, optional striping, sorting by header clicks,
// a message drawn while the list is empty, export as CSV, and the whole text of a cut-off
// cell as its tooltip.
//
// The results page builds one with sortable true, inserts its four columns, and adds a row
// per test result:
//
//     const int row = _list.insertItem(_list.getItemCount(), "Upload File", "velmora-passed");
//     _list.setItemText(row, 1, "Check that Dropbox uploads ...");
//     std::string csv = _list.toCSV(true);
//
// A header click on a sortable list turns the column's sort mark to descending (first
// click) or, when it showed descending, to ascending; clears every other column's mark;
// orders the rows by asking `compare` (rows are numbered as they stood before the click;
// the handler stores a negative, zero or positive result and applies the direction
// itself); then emits `sorted` and scrolls the first selected row into view. Rows that
// compare equal keep their order, so with no handler nothing moves.
#pragma once

#include <gtkmm/liststore.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/treeview.h>
#include <sigc++/signal.h>

#include <string>
#include <vector>

namespace Windows {

class ListViewControl : public Gtk::ScrolledWindow {
  public:
    enum class Alignment { Left, Right, Center };
    enum class SortMark { None, Ascending, Descending };

    ListViewControl(bool striped, bool sortable);
    ~ListViewControl() override;

    // Columns; existing rows get an empty cell in a new column. Returns the new column's
    // index, or -1 for an index out of range.
    int insertColumn(int index, const Glib::ustring& heading, Alignment alignment, int width);
    int getColumnCount() const { return static_cast<int>(_columns.size()); }
    Glib::ustring getColumnHeading(int column) const;
    // The column that takes the width the others leave over as the list grows.
    void setExpandingColumn(int column);

    // Rows: insertItem puts a row at index (clamped to the end) with the first column's text
    // and an icon name (empty for none) and returns its index.
    int insertItem(int row, const Glib::ustring& text, const Glib::ustring& iconName = {});
    bool setItemText(int row, int column, const Glib::ustring& text);
    Glib::ustring getItemText(int row, int column) const;
    Glib::ustring getItemIcon(int row) const;
    int getItemCount() const;
    void deleteAllItems();

    void selectRow(int row);
    // The selected rows in list order.
    std::vector<int> getSelectedRows() const;

    // Drawn centred and word-wrapped in the empty list; an empty text draws nothing.
    void setEmptyMessage(const Glib::ustring& text);
    const Glib::ustring& emptyMessage() const { return _emptyMessage; }

    // The rows (and with includeHeader the headings first) as CSV lines separated by "\n",
    // with no line end after the last: non-empty fields quoted with inner quotes doubled,
    // empty fields left empty.
    std::string toCSV(bool includeHeader) const;

    // The whole text of the cell at x, y of the view when the cell shows it cut off (its
    // tooltip); empty when the cell shows all of it or there is no cell there.
    Glib::ustring cutOffText(int x, int y);

    SortMark getSortMark(int column) const;
    // What a click on the column's header does.
    void sortByColumn(int column);

    bool isStriped() const { return _striped; }
    bool isSortable() const { return _sortable; }
    Gtk::TreeView& view() { return _view; }

    // (row 1, row 2, column, ascending, result out)
    sigc::signal<void(int, int, int, bool, int&)> compare;
    // (column, ascending) after the rows were put in order.
    sigc::signal<void(int, bool)> sorted;
    sigc::signal<void(ListViewControl&)> selectionChanged;
    // A click on a row (row), and a double click or Enter on one.
    sigc::signal<void(ListViewControl&, int)> itemClicked;
    sigc::signal<void(ListViewControl&, int)> itemActivated;

  private:
    struct Column {
        Glib::ustring heading;
        Alignment alignment;
        int width;
    };

    void rebuild(int insertedColumn);
    Gtk::TreeViewColumn* makeViewColumn(int column);
    void paintCell(Gtk::CellRenderer* renderer, const Gtk::TreeModel::iterator& row) const;
    bool drawEmptyMessage(const Cairo::RefPtr<Cairo::Context>& context);
    bool onButtonPress(GdkEventButton* event);
    bool onQueryTooltip(int x, int y, bool keyboard, const Glib::RefPtr<Gtk::Tooltip>& tooltip);
    Gtk::TreeModel::iterator rowAt(int row) const;

    const bool _striped;
    const bool _sortable;
    Glib::ustring _emptyMessage = "There are no items to show";
    std::vector<Column> _columns;
    int _expandingColumn = -1;
    Gtk::TreeView _view;
    // Model column 0 holds the first column's icon name, column 1 + c the text of column c.
    Glib::RefPtr<Gtk::ListStore> _store;
};

}  // namespace Windows
