#include "ui/DetailsResultsPanel.h"

#include <gdk/gdkkeysyms.h>

#include "common/Text.h"
#include "ui/BalloonMessage.h"

namespace Velmora {

DetailsResultsPanel::DetailsResultsPanel()
    : ResultsPanel("Details"),
      _label("The following information was captured while testing Dropbox:"),
      _linkRow(Gtk::ORIENTATION_HORIZONTAL) {
    set_border_width(6);
    set_spacing(6);
    _label.set_halign(Gtk::ALIGN_START);
    pack_start(_label, Gtk::PACK_SHRINK);

    _transcriptEdit.set_name("IDE_VELMORA_DETAILSPAGE_TRANSCRIPT");
    _transcriptEdit.set_editable(false);
    _transcriptEdit.set_cursor_visible(false);
    _transcriptEdit.set_monospace(true);
    // Long lines (a server's error text, a path) wrap rather than run off the side.
    _transcriptEdit.set_wrap_mode(Gtk::WRAP_WORD_CHAR);
    _transcriptEdit.signal_key_press_event().connect(
        sigc::mem_fun(*this, &DetailsResultsPanel::onTranscriptKey), false);
    _transcriptWindow.set_shadow_type(Gtk::SHADOW_IN);
    _transcriptWindow.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_ALWAYS);
    _transcriptWindow.add(_transcriptEdit);
    // The view lays new text out in steps after it was set, growing the scroll range each
    // time: while following the end, every step moves the view down to it again.
    _transcriptWindow.get_vadjustment()->signal_changed().connect(
        sigc::mem_fun(*this, &DetailsResultsPanel::keepEndInView));
    pack_start(_transcriptWindow, Gtk::PACK_EXPAND_WIDGET);

    _saveTranscriptHyperlink.set_name("IDS_VELMORA_DETAILSPAGE_TRANSCRIPT_SAVE");
    _saveTranscriptHyperlink.setText("Save this transcript to a text file...");
    // Its own width, at the left of the row: stretched across it, the link stood in the middle.
    _saveTranscriptHyperlink.setAutoSize(true);
    _saveTranscriptHyperlink.set_xalign(0.0);
    _saveTranscriptHyperlink.setUrl("Save the transcript to a text file...");
    _saveTranscriptHyperlink.linkClicked.connect([this](Windows::HyperLink&) {
        save();
        return true;
    });
    _linkRow.pack_start(_saveTranscriptHyperlink, Gtk::PACK_SHRINK);
    pack_start(_linkRow, Gtk::PACK_SHRINK);
    show_all_children();
    _saveTranscriptHyperlink.hide();
    _saveTranscriptHyperlink.set_no_show_all(true);
}

void DetailsResultsPanel::clear() {
    _transcriptEdit.get_buffer()->set_text("");
    _followEnd = true;
}

bool DetailsResultsPanel::atEnd() const {
    const Glib::RefPtr<const Gtk::Adjustment> scroll = _transcriptWindow.get_vadjustment();
    return scroll->get_value() >= scroll->get_upper() - scroll->get_page_size() - 1.0;
}

void DetailsResultsPanel::keepEndInView() {
    if (!_followEnd) {
        return;
    }
    const Glib::RefPtr<Gtk::Adjustment> scroll = _transcriptWindow.get_vadjustment();
    scroll->set_value(scroll->get_upper() - scroll->get_page_size());
}

void DetailsResultsPanel::setTranscript(const std::string& text) {
    // A reader who scrolled back up is left where they are; otherwise the newest line
    // stays in view.
    _followEnd = atEnd();
    const Glib::RefPtr<Gtk::TextBuffer> buffer = _transcriptEdit.get_buffer();
    buffer->set_text(text);
    buffer->place_cursor(buffer->end());
    keepEndInView();
}

void DetailsResultsPanel::showSaveLink(bool show) {
    _saveTranscriptHyperlink.set_visible(show);
}

std::string DetailsResultsPanel::getText(bool trim) const {
    const std::string text = _transcriptEdit.get_buffer()->get_text(true);
    return trim ? Trim(text) : text;
}

bool DetailsResultsPanel::save() {
    const std::string path =
        chooseSaveFile("Text Files (*.txt)|*.txt|All Files (*.*)|*.*||", "Velmora transcript");
    if (path.empty()) {
        return false;
    }
    std::string text = getText(true);
    ReplaceAll(text, "\r\n", "\n");
    return writeFile(path, text, "Unable to save the transcript to file");
}

// F1 on the transcript explains it.
bool DetailsResultsPanel::onTranscriptKey(GdkEventKey* event) {
    if (event->keyval != GDK_KEY_F1) {
        return false;
    }
    Windows::BalloonMessage::Launch("Transcript", "Detailed information captured during the tests.",
                                    &_transcriptEdit, Windows::BalloonMessage::Icon::Information,
                                    20000);
    return true;
}

}  // namespace Velmora
