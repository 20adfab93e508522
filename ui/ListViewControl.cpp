/*
 * Wraps a scrolled Gtk::TreeView over a list store of strings. It adds numbered columns with
 * headings, an icon in the first column, optional striped rows, header-click sorting, CSV export,
 * tooltips for cut-off cells and a message drawn over an empty list. The column specs in _columns
 * are the source of truth. rebuild makes a new store and new view columns from them and carries
 * the rows over whenever a column is inserted. Model column 0 holds each row's icon name, and view
 * column N reads its text from model column N + 1. Row and column indices are plain ints; the
 * row-level getters and setters treat an out-of-range index as a no-op and return empty or false.
 */
#include "ui/ListViewControl.h"

#include <gtkmm/cellrendererpixbuf.h>
#include <gtkmm/cellrenderertext.h>

#include <algorithm>
#include <numeric>

#include "common/Text.h"
#include "common/Trace.h"
#include "ui/WindowThread.h"

namespace Windows {

namespace {

constexpr int kIconModelColumn = 0;
// Longest heading the CSV export reads, as the header control's text buffer allows.
constexpr Glib::ustring::size_type kMaxHeadingLength = 511;

// Text sits one model column to the right of its view column, behind the icon: view column 0 reads
// model column 1.
int TextModelColumn(int column) {
    return column + 1;
}

// Left, and any other value, aligns at 0.0.
float XAlign(ListViewControl::Alignment alignment) {
    switch (alignment) {
        case ListViewControl::Alignment::Right:
            return 1.0F;
        case ListViewControl::Alignment::Center:
            return 0.5F;
        case ListViewControl::Alignment::Left:
            break;
    }
    return 0.0F;
}

// One CSV field: after the first of its line preceded by a comma; quoted with its quotes
// doubled when it has text; nothing at all when empty.
void AppendField(std::string& line, bool first, std::string text) {
    if (!first) {
        line += ',';
    }
    if (text.empty()) {
        return;
    }
    ReplaceAll(text, "\"", "\"\"");
    line += '"';
    line += text;
    line += '"';
}

// GTK hands back a newly allocated copy, which is copied into the result and freed; a null value
// gives an empty string.
std::string ModelString(GtkTreeModel* model, GtkTreeIter* iter, int modelColumn) {
    gchar* value = nullptr;
    gtk_tree_model_get(model, iter, modelColumn, &value, -1);
    std::string text = value != nullptr ? value : "";
    g_free(value);
    return text;
}

}  // namespace

ListViewControl::ListViewControl(bool striped, bool sortable)
    : _striped(striped), _sortable(sortable) {
    // Scroll bars appear only when the content outgrows the view.
    set_policy(Gtk::POLICY_AUTOMATIC, Gtk::POLICY_AUTOMATIC);
    set_shadow_type(Gtk::SHADOW_IN);
    add(_view);
    _view.set_headers_clickable(sortable);
    _view.signal_draw().connect(sigc::mem_fun(*this, &ListViewControl::drawEmptyMessage));
    // Connected before the view's own handler, so click notices go out before the view changes the
    // selection.
    _view.signal_button_press_event().connect(sigc::mem_fun(*this, &ListViewControl::onButtonPress),
                                              false);
    _view.set_has_tooltip(true);
    _view.signal_query_tooltip().connect(sigc::mem_fun(*this, &ListViewControl::onQueryTooltip));
    _view.get_selection()->signal_changed().connect([this] { selectionChanged.emit(*this); });
    _view.signal_row_activated().connect(
        [this](const Gtk::TreeModel::Path& path, Gtk::TreeViewColumn* /*column*/) {
            // path[0] is the row's index in the flat list.
            itemActivated.emit(*this, path[0]);
        });
    // Rebuilt with no columns, the store holds only the icon column, so rows can exist before any
    // column is added.
    rebuild(-1);
}

ListViewControl::~ListViewControl() = default;

int ListViewControl::insertColumn(int index, const Glib::ustring& heading, Alignment alignment,
                                  int width) {
    CheckWindowThread("ListViewControl::insertColumn");
    // Index may equal the count, which appends; anything outside 0 to count returns -1 and changes
    // nothing.
    if (index < 0 || index > getColumnCount()) {
        return -1;
    }
    _columns.insert(_columns.begin() + index, Column{heading, alignment, width});
    // Rebuild leaves the new column's cells empty and moves the later columns' text one place
    // right.
    rebuild(index);
    return index;
}

Glib::ustring ListViewControl::getColumnHeading(int column) const {
    CheckWindowThread("ListViewControl::getColumnHeading");
    if (column < 0 || column >= getColumnCount()) {
        return {};
    }
    return _columns[static_cast<std::size_t>(column)].heading;
}

void ListViewControl::setExpandingColumn(int column) {
    CheckWindowThread("ListViewControl::setExpandingColumn");
    // Stored so that columns made later by rebuild keep the setting; a value matching no column
    // makes none expand.
    _expandingColumn = column;
    for (int index = 0; index < getColumnCount(); ++index) {
        _view.get_column(index)->set_expand(index == column);
    }
}

// Returns a cell's text only when it is wider than the room its column gives it, so only truncated
// cells get a tooltip.
Glib::ustring ListViewControl::cutOffText(int x, int y) {
    CheckWindowThread("ListViewControl::cutOffText");
    int binX = 0;
    int binY = 0;
    // The pointer position is in widget coordinates, but get_path_at_pos wants bin-window
    // coordinates, which exclude the header.
    _view.convert_widget_to_bin_window_coords(x, y, binX, binY);
    Gtk::TreeModel::Path path;
    Gtk::TreeViewColumn* viewColumn = nullptr;
    int cellX = 0;
    int cellY = 0;
    if (!_view.get_path_at_pos(binX, binY, path, viewColumn, cellX, cellY) ||
        viewColumn == nullptr) {
        return {};
    }
    int column = -1;
    for (int index = 0; index < getColumnCount(); ++index) {
        if (_view.get_column(index) == viewColumn) {
            column = index;
        }
    }
    if (column < 0) {
        return {};
    }
    const Glib::ustring text = getItemText(path[0], column);
    if (text.empty()) {
        return {};
    }
    // The room the text renderer has: the column's width less the icon's and the padding.
    auto* const renderer = dynamic_cast<Gtk::CellRendererText*>(viewColumn->get_cells().back());
    int start = 0;
    int room = viewColumn->get_width();
    // If the renderer's position is found, room becomes its own width less its padding on both
    // sides; otherwise the whole column width is used.
    if (renderer != nullptr && viewColumn->get_cell_position(*renderer, start, room)) {
        room -= 2 * static_cast<int>(renderer->property_xpad().get_value());
    }
    int textWidth = 0;
    int textHeight = 0;
    _view.create_pango_layout(text)->get_pixel_size(textWidth, textHeight);
    return textWidth > room ? text : Glib::ustring();
}

bool ListViewControl::onQueryTooltip(int x, int y, bool keyboard,
                                     const Glib::RefPtr<Gtk::Tooltip>& tooltip) {
    // Tooltips asked for from the keyboard are declined.
    if (keyboard) {
        return false;
    }
    const Glib::ustring text = cutOffText(x, y);
    if (text.empty()) {
        return false;
    }
    tooltip->set_text(text);
    return true;
}

// Makes a store with the current columns, carries the rows over (an inserted column starts
// empty) and builds the view's columns anew.
void ListViewControl::rebuild(int insertedColumn) {
    // One string column per view column plus the icon-name column at 0.
    const std::vector<GType> types(_columns.size() + 1, G_TYPE_STRING);
    Glib::RefPtr<Gtk::ListStore> store =
        Glib::wrap(gtk_list_store_newv(static_cast<gint>(types.size()),
                                       const_cast<GType*>(types.data())));  // NOLINT
    if (_store) {
        GtkTreeModel* const oldModel = GTK_TREE_MODEL(_store->gobj());
        GtkTreeIter oldIter;
        for (gboolean valid = gtk_tree_model_get_iter_first(oldModel, &oldIter); valid != FALSE;
             valid = gtk_tree_model_iter_next(oldModel, &oldIter)) {
            GtkTreeIter newIter;
            gtk_list_store_append(store->gobj(), &newIter);
            const std::string icon = ModelString(oldModel, &oldIter, kIconModelColumn);
            gtk_list_store_set(store->gobj(), &newIter, kIconModelColumn, icon.c_str(), -1);
            for (int column = 0; column < getColumnCount(); ++column) {
                // With insertedColumn 1 and old columns A and B, new column 0 copies A, 1 stays
                // empty and 2 copies B from old column 1.
                if (column == insertedColumn) {
                    continue;
                }
                const int oldColumn =
                    (insertedColumn >= 0 && column > insertedColumn) ? column - 1 : column;
                const std::string text =
                    ModelString(oldModel, &oldIter, TextModelColumn(oldColumn));
                gtk_list_store_set(store->gobj(), &newIter, TextModelColumn(column), text.c_str(),
                                   -1);
            }
        }
    }
    // The old view columns are dropped before the new model is set, since their attributes name
    // model columns of the old layout.
    _view.remove_all_columns();
    _store = store;
    _view.set_model(_store);
    for (int column = 0; column < getColumnCount(); ++column) {
        _view.append_column(*makeViewColumn(column));
    }
}

// Only column 0 gets an icon renderer, packed ahead of the text, which takes the remaining width.
Gtk::TreeViewColumn* ListViewControl::makeViewColumn(int column) {
    const Column& spec = _columns[static_cast<std::size_t>(column)];
    auto* const viewColumn = Gtk::manage(new Gtk::TreeViewColumn(spec.heading));
    if (column == 0) {
        auto* const icon = Gtk::manage(new Gtk::CellRendererPixbuf);
        // Icon names, not pixbufs: GTK renders the SVG at the screen's scale factor.
        icon->property_stock_size() = Gtk::ICON_SIZE_MENU;
        viewColumn->pack_start(*icon, false);
        // The renderer reads the icon name from model column 0 and looks it up in the icon theme.
        viewColumn->add_attribute(*icon, "icon-name", kIconModelColumn);
        viewColumn->set_cell_data_func(
            *icon, [this, icon](Gtk::CellRenderer*, const Gtk::TreeModel::iterator& row) {
                paintCell(icon, row);
            });
    }
    auto* const text = Gtk::manage(new Gtk::CellRendererText);
    text->property_xalign() = XAlign(spec.alignment);
    text->property_ellipsize() = Pango::ELLIPSIZE_END;
    viewColumn->pack_start(*text, true);
    viewColumn->add_attribute(*text, "text", TextModelColumn(column));
    viewColumn->set_cell_data_func(
        *text, [this, text](Gtk::CellRenderer*, const Gtk::TreeModel::iterator& row) {
            paintCell(text, row);
        });
    viewColumn->set_alignment(XAlign(spec.alignment));
    // Fixed sizing uses the width from the column spec; the user can still drag it, since the
    // column is resizable.
    viewColumn->set_sizing(Gtk::TREE_VIEW_COLUMN_FIXED);
    viewColumn->set_fixed_width(spec.width);
    viewColumn->set_resizable(true);
    viewColumn->set_expand(column == _expandingColumn);
    viewColumn->set_clickable(_sortable);
    if (_sortable) {
        // The index is captured by value; rebuild makes every view column anew, so the index stays
        // right after a later insert.
        viewColumn->signal_clicked().connect([this, column] { sortByColumn(column); });
    }
    return viewColumn;
}

// Odd rows of a striped list: the view's base colour with each channel at 95 %.
void ListViewControl::paintCell(Gtk::CellRenderer* renderer,
                                const Gtk::TreeModel::iterator& row) const {
    // Renderers are shared by all rows, so every even row must clear the background an odd row
    // set.
    if (!_striped) {
        return;
    }
    const int index = _store->get_path(row)[0];
    if (index % 2 == 0) {
        renderer->property_cell_background_set() = false;
        return;
    }
    Gdk::RGBA base("white");
    Gdk::RGBA found;
    if (_view.get_style_context()->lookup_color("theme_base_color", found)) {
        base = found;
    }
    Gdk::RGBA stripe;
    // A white base, or no theme_base_color at all, gives 0.95, 0.95, 0.95 with the alpha
    // unchanged.
    stripe.set_rgba(base.get_red() * 0.95, base.get_green() * 0.95, base.get_blue() * 0.95,
                    base.get_alpha());
    renderer->property_cell_background_rgba() = stripe;
}

// An out-of-range row gives an empty iterator, which the callers test before use.
Gtk::TreeModel::iterator ListViewControl::rowAt(int row) const {
    if (row < 0 || row >= getItemCount()) {
        return {};
    }
    return _store->children()[static_cast<unsigned>(row)];
}

int ListViewControl::insertItem(int row, const Glib::ustring& text, const Glib::ustring& iconName) {
    CheckWindowThread("ListViewControl::insertItem");
    const int count = getItemCount();
    // An out-of-range row appends: with 3 rows, row -1 or 7 inserts at 3.
    const int index = (row < 0 || row > count) ? count : row;
    GtkTreeIter iter;
    gtk_list_store_insert(_store->gobj(), &iter, index);
    gtk_list_store_set(_store->gobj(), &iter, kIconModelColumn, iconName.c_str(), -1);
    // With no columns yet only the icon is stored; the text has no column to go into.
    if (getColumnCount() > 0) {
        gtk_list_store_set(_store->gobj(), &iter, TextModelColumn(0), text.c_str(), -1);
    }
    return index;
}

bool ListViewControl::setItemText(int row, int column, const Glib::ustring& text) {
    CheckWindowThread("ListViewControl::setItemText");
    const Gtk::TreeModel::iterator iter = rowAt(row);
    if (!iter || column < 0 || column >= getColumnCount()) {
        return false;
    }
    gtk_list_store_set(_store->gobj(), const_cast<GtkTreeIter*>(iter.gobj()),  // NOLINT
                       TextModelColumn(column), text.c_str(), -1);
    return true;
}

Glib::ustring ListViewControl::getItemText(int row, int column) const {
    CheckWindowThread("ListViewControl::getItemText");
    const Gtk::TreeModel::iterator iter = rowAt(row);
    if (!iter || column < 0 || column >= getColumnCount()) {
        return {};
    }
    return ModelString(GTK_TREE_MODEL(_store->gobj()),
                       const_cast<GtkTreeIter*>(iter.gobj()),  // NOLINT
                       TextModelColumn(column));
}

Glib::ustring ListViewControl::getItemIcon(int row) const {
    CheckWindowThread("ListViewControl::getItemIcon");
    const Gtk::TreeModel::iterator iter = rowAt(row);
    if (!iter) {
        return {};
    }
    return ModelString(GTK_TREE_MODEL(_store->gobj()),
                       const_cast<GtkTreeIter*>(iter.gobj()),  // NOLINT
                       kIconModelColumn);
}

// Counts the store's top-level rows, which are all its rows in a flat list.
int ListViewControl::getItemCount() const {
    return static_cast<int>(_store->children().size());
}

void ListViewControl::deleteAllItems() {
    CheckWindowThread("ListViewControl::deleteAllItems");
    _store->clear();
}

void ListViewControl::selectRow(int row) {
    CheckWindowThread("ListViewControl::selectRow");
    const Gtk::TreeModel::iterator iter = rowAt(row);
    if (iter) {
        _view.get_selection()->select(iter);
    }
}

std::vector<int> ListViewControl::getSelectedRows() const {
    std::vector<int> rows;
    // The indices are sorted ascending, so callers get top-to-bottom order.
    for (const Gtk::TreePath& path : _view.get_selection()->get_selected_rows()) {
        rows.push_back(path[0]);
    }
    std::sort(rows.begin(), rows.end());
    return rows;
}

void ListViewControl::setEmptyMessage(const Glib::ustring& text) {
    CheckWindowThread("ListViewControl::setEmptyMessage");
    _emptyMessage = text;
    // Asks for a redraw so drawEmptyMessage shows or hides the new message.
    _view.queue_draw();
}

std::string ListViewControl::toCSV(bool includeHeader) const {
    CheckWindowThread("ListViewControl::toCSV");
    std::string result;
    bool anyLine = false;
    // Lines are joined with '\n' and the result has no trailing newline; an empty list without a
    // header gives "".
    const auto appendLine = [&](const std::string& line) {
        if (anyLine) {
            result += '\n';
        }
        result += line;
        anyLine = true;
    };
    if (includeHeader) {
        // Hidden headers fail the assertion and skip the header line, but the rows are still
        // exported.
        if (!_view.get_headers_visible()) {
            ASSERT_FAILED("Invalid/no header window?");
        } else {
            std::string line;
            for (int column = 0; column < getColumnCount(); ++column) {
                // Headings longer than kMaxHeadingLength, 511 characters, are cut to that length.
                AppendField(line, column == 0,
                            getColumnHeading(column).substr(0, kMaxHeadingLength));
            }
            appendLine(line);
        }
    }
    for (int row = 0; row < getItemCount(); ++row) {
        std::string line;
        for (int column = 0; column < getColumnCount(); ++column) {
            AppendField(line, column == 0, getItemText(row, column));
        }
        appendLine(line);
    }
    return result;
}

// A missing view column or one without the indicator reports None.
ListViewControl::SortMark ListViewControl::getSortMark(int column) const {
    const Gtk::TreeViewColumn* const viewColumn =
        const_cast<Gtk::TreeView&>(_view).get_column(column);  // NOLINT
    if (viewColumn == nullptr || !viewColumn->get_sort_indicator()) {
        return SortMark::None;
    }
    return viewColumn->get_sort_order() == Gtk::SORT_ASCENDING ? SortMark::Ascending
                                                               : SortMark::Descending;
}

void ListViewControl::sortByColumn(int column) {
    CheckWindowThread("ListViewControl::sortByColumn");
    if (!_sortable || column < 0 || column >= getColumnCount()) {
        return;
    }
    // Only a column now marked descending turns ascending; None or ascending becomes descending,
    // so the first click sorts descending and later clicks toggle.
    const bool ascending = getSortMark(column) == SortMark::Descending;
    for (Gtk::TreeViewColumn* const viewColumn : _view.get_columns()) {
        viewColumn->set_sort_indicator(false);
    }
    Gtk::TreeViewColumn* const clicked = _view.get_column(column);
    clicked->set_sort_indicator(true);
    clicked->set_sort_order(ascending ? Gtk::SORT_ASCENDING : Gtk::SORT_DESCENDING);

    // order starts as 0, 1, 2, and so on; after sorting, order[i] is the old index of the row that
    // moves to position i, which is the form gtk_list_store_reorder takes.
    std::vector<int> order(static_cast<std::size_t>(getItemCount()));
    std::iota(order.begin(), order.end(), 0);
    if (!compare.empty()) {
        // The compare handler writes a negative result when the first row goes before the second;
        // stable_sort keeps rows it calls equal in their old order.
        std::stable_sort(order.begin(), order.end(), [&](int first, int second) {
            int result = 0;
            compare.emit(first, second, column, ascending, result);
            return result < 0;
        });
        // With no compare handler the rows stay in place, but the indicator still changes and
        // sorted is still emitted.
        if (!order.empty()) {
            gtk_list_store_reorder(_store->gobj(), order.data());
        }
    }
    sorted.emit(column, ascending);
    // Read after the reorder, so the first index is the topmost selected row at its new position.
    const std::vector<int> selected = getSelectedRows();
    if (!selected.empty()) {
        _view.scroll_to_row(Gtk::TreePath(std::to_string(selected.front())));
    }
}

bool ListViewControl::drawEmptyMessage(const Cairo::RefPtr<Cairo::Context>& context) {
    // Returning false lets the view draw normally; the message is added only to an empty list with
    // a message set.
    if (getItemCount() > 0 || _emptyMessage.empty()) {
        return false;
    }
    int headerX = 0;
    int headerBottom = 0;
    // Converting the bin window's origin gives the y just below the header, where the message is
    // placed.
    _view.convert_bin_window_to_widget_coords(0, 0, headerX, headerBottom);
    const Glib::RefPtr<Gtk::StyleContext> style = _view.get_style_context();
    Pango::FontDescription font = style->get_font(style->get_state());
    font.set_style(Pango::STYLE_ITALIC);
    // An absolute size of 18 device units, not points, in italics.
    font.set_absolute_size(18 * PANGO_SCALE);
    const Glib::RefPtr<Pango::Layout> layout = _view.create_pango_layout(_emptyMessage);
    layout->set_font_description(font);
    // The layout spans the view's width less 10 pixels on each side: a 300-pixel view gives 280; a
    // narrower view gives 0.
    layout->set_width(std::max(0, _view.get_allocated_width() - 20) * PANGO_SCALE);
    layout->set_wrap(Pango::WRAP_WORD_CHAR);
    layout->set_alignment(Pango::ALIGN_CENTER);
    const Gdk::RGBA color = style->get_color(style->get_state());
    context->save();
    context->set_source_rgba(color.get_red(), color.get_green(), color.get_blue(),
                             color.get_alpha());
    context->move_to(10, headerBottom + 40);
    layout->show_in_cairo_context(context);
    context->restore();
    // False lets other draw handlers run after this one.
    return false;
}

bool ListViewControl::onButtonPress(GdkEventButton* event) {
    // Only single presses of the first button count; double-click events are ignored.
    if (event->type != GDK_BUTTON_PRESS || event->button != 1) {
        return false;
    }
    Gtk::TreeModel::Path path;
    Gtk::TreeViewColumn* column = nullptr;
    int cellX = 0;
    int cellY = 0;
    // The event is in bin-window coordinates, which get_path_at_pos expects; a click below the
    // last row hits no path and emits nothing.
    if (_view.get_path_at_pos(static_cast<int>(event->x), static_cast<int>(event->y), path, column,
                              cellX, cellY)) {
        itemClicked.emit(*this, path[0]);
    }
    // False lets the view go on and handle selection as usual.
    return false;
}

}  // namespace Windows
