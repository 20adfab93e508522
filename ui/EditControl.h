// A single-line edit field with the maker's conveniences: a character filter that also
// guards pastes, Enter offered to handlers first, undo, focus and change signals, and text
// operations that trim.
//
// The main window uses two: the Dropbox folder and the access token. It reads them with
// `getText(true)` (white space trimmed), writes them with `setText`, and after a balloon
// about bad input puts the user back into the field with `setFocus(true)` (whole text
// selected, caret in view).
//
// Keys while the field has the focus: Ctrl+A selects all; Ctrl+C/Ctrl+Insert copy;
// Ctrl+V/Shift+Insert paste; Ctrl+X/Shift+Delete cut; Ctrl+Z/Alt+Backspace undo (one level,
// a second undo redoes). Enter is offered to `returnPressed`; when no handler answers true
// it goes on to the dialog (Dialog::pressEnter). Every typed and pasted character passes
// `characterFilter`; a refused typed character is dropped, a paste with any refused
// character is dropped whole, and the warning beep sounds. With no filter connected every
// character is accepted.
#pragma once

#include <gtkmm/entry.h>
#include <sigc++/signal.h>

#include <string>

namespace Windows {

class EditControl : public Gtk::Entry {
  public:
    EditControl();
    ~EditControl() override;

    // Enter pressed; a handler answering true consumes the key.
    sigc::signal<bool(EditControl&)> returnPressed;
    // After every change of the text, by the user or by code.
    sigc::signal<void(EditControl&)> changed;
    sigc::signal<void(EditControl&)> focusGained;
    sigc::signal<void(EditControl&)> focusLost;
    // (character as a Unicode code point, flags) -> accepted. Flags are the key event's
    // modifier state for a typed character and 0 for a pasted one.
    sigc::signal<bool(gunichar, unsigned)> characterFilter;

    std::string getText(bool trim) const;
    void setText(const std::string& text);
    bool hasText(bool trim) const;
    // Focuses the field; with selectAll its whole text is selected, otherwise the caret
    // stays where it was.
    void setFocus(bool selectAll);
    // Selects the whole text and scrolls the caret into view.
    void selectAll();

    // With it set, moving into the field with Tab keeps the caret instead of selecting the
    // whole text (GTK's select-on-focus).
    void setNoSelectOnFocus(bool noSelect) { _noSelectOnFocus = noSelect; }

    // The edit commands behind the keys.
    void paste();
    void undo();
    bool canUndo() const { return _canUndo; }
    // Selects everything and deletes it.
    void clearAll();

  protected:
    bool on_key_press_event(GdkEventKey* event) override;
    bool on_focus_in_event(GdkEventFocus* event) override;
    bool on_focus_out_event(GdkEventFocus* event) override;
    void on_grab_focus() override;
    void on_changed() override;
    void on_insert_text(const Glib::ustring& text, int* position) override;
    void on_delete_text(int startPosition, int endPosition) override;

  private:
    bool accepts(gunichar character, unsigned flags);
    static void onPasteClipboard(GtkEntry* entry, gpointer self);
    void onClipboardText(const Glib::ustring& text);
    void rememberForUndo();
    bool offerEnter();

    bool _noSelectOnFocus = false;
    class UserAction;

    // One level of undo: the text before the latest user action.
    Glib::ustring _undoText;
    bool _canUndo = false;
    bool _undoing = false;
    bool _inAction = false;
    bool _actionRemembered = false;
};

}  // namespace Windows
