/*
 * Wraps Gtk::Entry so that typing, pasting and Enter pass its own checks before GTK's handlers.
 * GTK's paste is redirected to an asynchronous clipboard request whose text is screened whole, and
 * typing and pasting both run inside a UserAction, so rememberForUndo, called from every insert
 * and delete, saves the text only once per action. undo swaps the saved text with the current one,
 * so a second undo restores it.
 */
#include "ui/EditControl.h"

#include <gdk/gdkkeysyms.h>
#include <gtkmm/clipboard.h>

#include "common/Text.h"
#include "ui/Dialog.h"
#include "ui/WindowThread.h"

namespace Windows {

namespace {

// Shift is included so that Shift+Enter or Ctrl+Shift+A do not count as the plain keys tested
// below; Lock and other masks are ignored.
constexpr unsigned kShortcutModifiers = GDK_CONTROL_MASK | GDK_SHIFT_MASK | GDK_MOD1_MASK;

bool IsEnterKey(guint keyval) {
    return keyval == GDK_KEY_Return || keyval == GDK_KEY_KP_Enter || keyval == GDK_KEY_ISO_Enter;
}

}  // namespace

// Marks the edits of one key press or paste as one undo step.
class EditControl::UserAction {
  public:
    // Clearing _actionRemembered lets the first insert or delete of this action save the text;
    // later ones in the same action skip it.
    explicit UserAction(EditControl& edit) : _edit(edit) {
        _edit._inAction = true;
        _edit._actionRemembered = false;
    }
    ~UserAction() { _edit._inAction = false; }
    UserAction(const UserAction&) = delete;
    UserAction& operator=(const UserAction&) = delete;

  private:
    EditControl& _edit;
};

EditControl::EditControl() {
    // GTK's own paste would insert first and ask nobody; ours runs the filter over the
    // clipboard text and stops GTK's handler.
    // gtkmm has no wrapper for the "paste-clipboard" action signal.
    g_signal_connect(gobj(), "paste-clipboard", G_CALLBACK(&EditControl::onPasteClipboard), this);
}

void EditControl::onPasteClipboard(GtkEntry* entry, gpointer self) {
    // Stopping the emission keeps GTK's default paste from also inserting the clipboard text.
    g_signal_stop_emission_by_name(entry, "paste-clipboard");
    static_cast<EditControl*>(self)->paste();
}

EditControl::~EditControl() = default;

std::string EditControl::getText(bool trim) const {
    CheckWindowThread("EditControl::getText");
    const std::string text = get_text();
    return trim ? Trim(text) : text;
}

void EditControl::setText(const std::string& text) {
    CheckWindowThread("EditControl::setText");
    set_text(text);
    // Text set by the program is not something the user can undo.
    _canUndo = false;
    _undoText.clear();
}

bool EditControl::hasText(bool trim) const {
    return !getText(trim).empty();
}

void EditControl::setFocus(bool selectAllText) {
    CheckWindowThread("EditControl::setFocus");
    grab_focus_without_selecting();
    if (selectAllText) {
        selectAll();
    }
}

void EditControl::selectAll() {
    CheckWindowThread("EditControl::selectAll");
    // The caret goes to the end, which GTK scrolls into view.
    select_region(0, -1);
}

void EditControl::paste() {
    CheckWindowThread("EditControl::paste");
    get_clipboard("CLIPBOARD")->request_text(sigc::mem_fun(*this, &EditControl::onClipboardText));
}

void EditControl::undo() {
    CheckWindowThread("EditControl::undo");
    if (!_canUndo) {
        return;
    }
    const Glib::ustring current = get_text();
    // _undoing keeps the delete and insert done by set_text from overwriting _undoText before it
    // is swapped.
    _undoing = true;
    set_text(_undoText);
    _undoing = false;
    _undoText = current;
    set_position(-1);
}

void EditControl::clearAll() {
    CheckWindowThread("EditControl::clearAll");
    selectAll();
    delete_selection();
}

bool EditControl::accepts(gunichar character, unsigned flags) {
    // With no handler connected an emit has no answer to give, so an empty filter accepts every
    // character; with several handlers the last one's result counts.
    return characterFilter.empty() || characterFilter.emit(character, flags);
}

void EditControl::onClipboardText(const Glib::ustring& text) {
    if (text.empty()) {
        return;
    }
    // Every character is checked before anything changes, so one refused character beeps and
    // leaves the text as it was.
    for (const gunichar character : text) {
        if (!accepts(character, 0)) {
            get_display()->beep();
            return;
        }
    }
    const UserAction action(*this);
    int start = 0;
    int end = 0;
    if (get_selection_bounds(start, end)) {
        delete_text(start, end);
    }
    int position = get_position();
    // The length is given in bytes, and insert_text moves position past the new text, so setting
    // it puts the caret after the paste.
    insert_text(text, static_cast<int>(text.bytes()), position);
    set_position(position);
}

bool EditControl::offerEnter() {
    if (returnPressed.emit(*this)) {
        return true;
    }
    // In a window that is not a Dialog this returns false, and the key goes on to GTK's own Enter
    // handling.
    if (auto* const dialog = dynamic_cast<Dialog*>(get_toplevel())) {
        dialog->pressEnter();
        return true;
    }
    return false;
}

bool EditControl::on_key_press_event(GdkEventKey* event) {
    CheckWindowThread("EditControl::on_key_press_event");
    const unsigned modifiers = event->state & kShortcutModifiers;
    if (IsEnterKey(event->keyval) && modifiers == 0) {
        if (offerEnter()) {
            return true;
        }
        return Gtk::Entry::on_key_press_event(event);
    }
    if (modifiers == GDK_CONTROL_MASK &&
        (event->keyval == GDK_KEY_a || event->keyval == GDK_KEY_A)) {
        selectAll();
        return true;
    }
    if ((modifiers == GDK_CONTROL_MASK &&
         (event->keyval == GDK_KEY_z || event->keyval == GDK_KEY_Z)) ||
        (modifiers == GDK_MOD1_MASK && event->keyval == GDK_KEY_BackSpace)) {
        undo();
        return true;
    }
    // Only keys without Ctrl or Alt are screened, so shortcuts such as Ctrl+C still reach GTK;
    // keys with no printable character, such as arrows or Backspace, pass unfiltered.
    if ((modifiers & (GDK_CONTROL_MASK | GDK_MOD1_MASK)) == 0) {
        const gunichar character = gdk_keyval_to_unicode(event->keyval);
        if (character != 0 && g_unichar_isprint(character) && !accepts(character, event->state)) {
            get_display()->beep();
            return true;
        }
    }
    // Everything GTK does for this key, such as deleting a selection and then inserting, counts as
    // one undo step.
    const UserAction action(*this);
    return Gtk::Entry::on_key_press_event(event);
}

bool EditControl::on_focus_in_event(GdkEventFocus* event) {
    const bool handled = Gtk::Entry::on_focus_in_event(event);
    focusGained.emit(*this);
    return handled;
}

bool EditControl::on_focus_out_event(GdkEventFocus* event) {
    const bool handled = Gtk::Entry::on_focus_out_event(event);
    focusLost.emit(*this);
    return handled;
}

void EditControl::on_grab_focus() {
    if (_noSelectOnFocus) {
        grab_focus_without_selecting();
        return;
    }
    Gtk::Entry::on_grab_focus();
}

void EditControl::on_changed() {
    Gtk::Entry::on_changed();
    changed.emit(*this);
}

void EditControl::on_insert_text(const Glib::ustring& text, int* position) {
    rememberForUndo();
    Gtk::Entry::on_insert_text(text, position);
}

void EditControl::on_delete_text(int startPosition, int endPosition) {
    rememberForUndo();
    Gtk::Entry::on_delete_text(startPosition, endPosition);
}

void EditControl::rememberForUndo() {
    // One user action (a key, a paste) may delete a selection and insert: one undo step.
    if (_undoing || (_inAction && _actionRemembered)) {
        return;
    }
    _undoText = get_text();
    _canUndo = true;
    // Outside a UserAction this stays false, so each separate edit made by code saves the text
    // anew.
    _actionRemembered = _inAction;
}

}  // namespace Windows
