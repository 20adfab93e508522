/*
 * Builds Velmora's main window, then drives it through a five-state run cycle from the
 * controller's MainWindow calls. The constructor lays out the controls top to bottom, then
 * connects handlers and loads the saved folder, timing choice and token. Start validates the
 * inputs, asks the controller to check the token through a signal, saves the settings and raises
 * the start signal with copies of both inputs. Results, transcript and failure arrive from the
 * worker and are queued in _posted; onTestInterrupted and onTestDone flush that queue before
 * changing state, and endRun restores the controls. State changes go through accepts, which
 * reports and drops a call made out of turn.
 */
#include "ui/VelmoraDialog.h"

#include <atkmm/object.h>
#include <gdk/gdkkeysyms.h>
#include <pwd.h>

#include <cstdio>

#include "common/ApplicationName.h"
#include "common/Error.h"
#include "common/Files.h"
#include "common/Trace.h"
#include "gui/FileDialogs.h"
#include "ui/Icons.h"
#include "windows/SettingsStore.h"
#include "windows/UserName.h"

namespace Velmora {

namespace {

// One result per test: the progress bar runs from 0 to this count and shows "Done testing Dropbox"
// when it gets there.
constexpr int kTests = 5;
constexpr int kBalloonMs = 10000;
// The domain named in the token tool texts, and the two web pages behind the links.
constexpr const char* kDropboxDomain = "www.dropbox.com";
constexpr const char* kProductPage = "https://velmora.app/";
constexpr const char* kCompanyPage = "https://brisvane.com/";

// One dialog unit of the window's design is about 1.5 pixels across and 1.6 down.
constexpr int Across(int units) {
    // Integer division truncates: Across(7) is 21/2 = 10 pixels, Across(454) is 681.
    return units * 3 / 2;
}
// Down(6) is 48/5 = 9 pixels, Down(303) is 2424/5 = 484.
constexpr int Down(int units) {
    return units * 8 / 5;
}

// Idle adds nothing, so the caption is the bare application name; other states append their
// suffix, e.g. Testing gives "<name>: Testing...".
const char* CaptionSuffix(Dialog::State state) {
    switch (state) {
        case Dialog::Testing:
            return ": Testing...";
        case Dialog::Interrupting:
            return ": Interrupting...";
        case Dialog::Interrupted:
            return ": Interrupted";
        case Dialog::Failed:
            return ": Failed";
        case Dialog::Idle:
            break;
    }
    return "";
}

// The Dropbox folder under the home of the user the system names, when it exists.
std::string DefaultDropboxFolder() {
    std::string currentUserName;
    IGNORE_ERRORS(currentUserName = Windows::GetCurrentUserName(false));
    // No name, no home directory for it, or no Dropbox folder there each give an empty result,
    // which leaves the folder field empty.
    if (currentUserName.empty()) {
        return {};
    }
    // A leading ".\" is dropped before the password-database lookup, so ".\name" is looked up as
    // "name".
    if (currentUserName.rfind(".\\", 0) == 0) {
        currentUserName.erase(0, 2);
    }
    const passwd* const entry = ::getpwnam(currentUserName.c_str());
    if (entry == nullptr || entry->pw_dir == nullptr) {
        return {};
    }
    const std::string folder = std::string(entry->pw_dir) + "/Dropbox";
    // The folder is offered only if it exists at this moment.
    return DirectoryExists(folder.c_str()) ? folder : std::string();
}

}  // namespace

Dialog::Dialog()
    : Windows::Dialog(GetApplicationName()),
      _layout(Gtk::ORIENTATION_VERTICAL),
      // Alt with the underlined letter reaches each control; the shown texts are unchanged.
      _dropboxFolderLabel("Dropbox _folder location:", true),
      _browseDropboxFolderButton("_Browse...", true),
      _accessTokenLabel("Dropbox access _token:", true),
      _getAccessTokenButton("_Get...", true),
      _preciseTimingCheck("_Precise timing", true),
      _progressStrip(Gtk::ORIENTATION_HORIZONTAL),
      _startStrip(Gtk::ORIENTATION_HORIZONTAL),
      _startTestButton("_Start test", true),
      _interruptButton("_Interrupt", true),
      _topLine(Gtk::ORIENTATION_HORIZONTAL),
      _panels{&_summaryPanel, &_detailsPanel},
      _bottomLine(Gtk::ORIENTATION_HORIZONTAL),
      _bottomRow(Gtk::ORIENTATION_HORIZONTAL),
      _clearResultsButton("_Clear results", true),
      _doneButton("_Done", true) {
    // Controls are built and packed before initialize connects their signals and fills them from
    // the settings.
    buildControls();
    initialize();
}

Dialog::~Dialog() = default;

void Dialog::buildControls() {
    setUpWindow();
    buildInputs();
    buildRunStrips();
    buildResultPages();
    buildBottomRow();
    // All parts go into _layout first; _layout then enters the dialog's content area as the part
    // that takes any extra space.
    get_content_area()->pack_start(_layout, Gtk::PACK_EXPAND_WIDGET);
    _header.display(*this);
    show_all_children();
}

void Dialog::setUpWindow() {
    Windows::RegisterIcons();
    // Resizable: the pages grow with the window, the results' Description column most.
    set_resizable(true);
    set_skip_taskbar_hint(false);
    set_icon_name(Windows::kApplicationIcon);
    // The 454 by 303 design units give a default size of 681 by 484 pixels.
    set_default_size(Across(454), Down(303));

    _header.setIcon(Windows::kApplicationIcon);
    _header.setTitle(GetApplicationName());
    _header.setDescription(
        "This free utility runs essential tests to confirm that the Dropbox desktop application "
        "is synchronizing your files with the cloud");
}

void Dialog::buildInputs() {
    // The two inputs, each a row of the window's grid: label, field and its button.
    _inputs.set_row_spacing(Down(6));
    _inputs.set_column_spacing(Across(6));
    _inputs.set_border_width(Across(7));
    _dropboxFolderLabel.set_halign(Gtk::ALIGN_START);
    _dropboxFolderLabel.set_name("IDS_VELMORA_DROPBOXFOLDER_LABEL");
    _dropboxFolderEdit.set_name("IDE_VELMORA_DROPBOXFOLDER");
    _dropboxFolderEdit.set_hexpand(true);
    _browseDropboxFolderButton.set_name("IDB_VELMORA_DROPBOXFOLDER_BROWSE");
    _browseDropboxFolderButton.set_size_request(Across(50), -1);
    _accessTokenLabel.set_halign(Gtk::ALIGN_START);
    _accessTokenLabel.set_name("IDS_VELMORA_ACCESSTOKEN_LABEL");
    _accessTokenEdit.set_name("IDE_VELMORA_ACCESSTOKEN");
    // The token is a password to the user's Dropbox: masked on screen and never copied out.
    _accessTokenEdit.set_visibility(false);
    _accessTokenEdit.set_input_purpose(Gtk::INPUT_PURPOSE_PASSWORD);
    _getAccessTokenButton.set_name("IDB_VELMORA_ACCESSTOKEN_GET");
    // The labels name their fields, for screen readers too.
    _dropboxFolderLabel.set_mnemonic_widget(_dropboxFolderEdit);
    _accessTokenLabel.set_mnemonic_widget(_accessTokenEdit);
    // The accessible names take each label's text as displayed, so screen readers announce the
    // same words the user sees.
    _dropboxFolderEdit.get_accessible()->set_name(_dropboxFolderLabel.get_text());
    _accessTokenEdit.get_accessible()->set_name(_accessTokenLabel.get_text());
    // Column 0 holds the labels, column 1 the stretching fields, column 2 the buttons; row 0 is
    // the folder and row 1 the token.
    _inputs.attach(_dropboxFolderLabel, 0, 0);
    _inputs.attach(_dropboxFolderEdit, 1, 0);
    _inputs.attach(_browseDropboxFolderButton, 2, 0);
    _inputs.attach(_accessTokenLabel, 0, 1);
    _inputs.attach(_accessTokenEdit, 1, 1);
    _inputs.attach(_getAccessTokenButton, 2, 1);
}

void Dialog::buildRunStrips() {
    // The progress bar and the program-info link share one strip; so do Start and Interrupt.
    _progressControl.set_name("IDP_VELMORA");
    _progressControl.set_hexpand(true);
    _progressControl.set_valign(Gtk::ALIGN_CENTER);
    _programInfoHyperlink.set_name("IDS_VELMORA_PROGRAMINFO");
    _programInfoHyperlink.setText("Find out how this utility works, what test are run, etc.");
    _programInfoHyperlink.setUrl(kProductPage);
    _progressStrip.pack_start(_progressControl, Gtk::PACK_EXPAND_WIDGET);
    _progressStrip.pack_start(_programInfoHyperlink, Gtk::PACK_SHRINK);
    _startTestButton.set_name("IDB_VELMORA_START");
    _interruptButton.set_name("IDB_VELMORA_INTERRUPT");
    _startStrip.pack_start(_startTestButton, Gtk::PACK_EXPAND_WIDGET);
    _startStrip.pack_start(_interruptButton, Gtk::PACK_EXPAND_WIDGET);
    _preciseTimingCheck.set_name("IDC_VELMORA_PRECISETIMING");
    // The check box sits under the fields in row 2; row 3 spans the progress strip over columns 0
    // and 1 and puts Start/Interrupt in column 2, in line with the buttons above.
    _inputs.attach(_preciseTimingCheck, 1, 2);
    _inputs.attach(_progressStrip, 0, 3, 2, 1);
    _inputs.attach(_startStrip, 2, 3);
    _layout.pack_start(_inputs, Gtk::PACK_SHRINK);
}

void Dialog::buildResultPages() {
    _layout.pack_start(_topLine, Gtk::PACK_SHRINK);
    _propertySheet.set_name("IDC_VELMORA_PROPERTYSHEET");
    _propertySheet.set_border_width(Across(7));
    _propertySheet.set_size_request(Across(440), Down(186));
    // Pages are added in _panels order, Summary then Details, which sets the order of the tabs.
    for (ResultsPanel* panel : _panels) {
        ASSERT(panel != NULL);
        _propertySheet.addPage(*panel);
    }
    _layout.pack_start(_propertySheet, Gtk::PACK_EXPAND_WIDGET);
    _layout.pack_start(_bottomLine, Gtk::PACK_SHRINK);
}

void Dialog::buildBottomRow() {
    _bottomRow.set_spacing(Across(6));
    _bottomRow.set_border_width(Across(7));
    _companyInfoHyperlink.set_name("IDS_VELMORA_COMPANYINFO");
    _companyInfoHyperlink.setText("This free utility was created by Brisvane");
    _companyInfoHyperlink.setUrl(kCompanyPage);
    _clearResultsButton.set_name("IDB_VELMORA_CLEARRESULTS");
    _clearResultsButton.set_size_request(Across(72), -1);
    _doneButton.set_name("IDB_VELMORA_DONE");
    _doneButton.set_size_request(Across(50), -1);
    _bottomRow.pack_start(_companyInfoHyperlink, Gtk::PACK_SHRINK);
    // pack_end fills from the right: Done is outermost and Clear results sits to its left.
    _bottomRow.pack_end(_doneButton, Gtk::PACK_SHRINK);
    _bottomRow.pack_end(_clearResultsButton, Gtk::PACK_SHRINK);
    _layout.pack_start(_bottomRow, Gtk::PACK_SHRINK);
}

void Dialog::initialize() {
    _folderCompletion.attach(_dropboxFolderEdit);
    // The outcome of every keyring write comes back through written, including writes started by
    // Done and by setAccessToken.
    _tokenKeeper.written.connect(sigc::mem_fun(*this, &Dialog::onTokenWritten));
    _dropboxFolderEdit.returnPressed.connect(
        sigc::hide(sigc::mem_fun(*this, &Dialog::onFieldEnter)));
    _accessTokenEdit.returnPressed.connect(sigc::hide(sigc::mem_fun(*this, &Dialog::onFieldEnter)));
    // Connected to run before the default handler, so Escape is seen and consumed here before the
    // dialog's own key handling.
    signal_key_press_event().connect(sigc::mem_fun(*this, &Dialog::onKeyPress), false);
    _toolTip.addTool(_dropboxFolderEdit, "The full path to your Dropbox folder");
    _browseDropboxFolderButton.clicked.connect(
        sigc::hide(sigc::mem_fun(*this, &Dialog::onBrowseDropboxFolder)));
    _toolTip.addTool(_browseDropboxFolderButton, "Browse for your Dropbox folder.");
    _toolTip.addTool(_accessTokenEdit,
                     std::string("The access token granted by ") + kDropboxDomain);
    _getAccessTokenButton.clicked.connect(
        sigc::hide(sigc::mem_fun(*this, &Dialog::onGetAccessTokenButton)));
    _toolTip.addTool(_getAccessTokenButton,
                     std::string("Get an access token from ") + kDropboxDomain + ".");
    _startTestButton.clicked.connect(sigc::hide(sigc::mem_fun(*this, &Dialog::onStartButton)));
    _toolTip.addTool(_startTestButton, "Click to start the test");
    _interruptButton.clicked.connect(sigc::hide(sigc::mem_fun(*this, &Dialog::onInterruptButton)));
    _toolTip.addTool(_interruptButton,
                     "Click to interrupt the test (may take a few seconds to stop)");
    // Interrupt and the progress bar stay hidden until a run starts; Clear results stays disabled
    // until a run has ended.
    _interruptButton.hide();
    _doneButton.clicked.connect(sigc::hide(sigc::mem_fun(*this, &Dialog::onDone)));
    _clearResultsButton.clicked.connect(sigc::hide(sigc::mem_fun(*this, &Dialog::onClearResults)));
    _clearResultsButton.set_sensitive(false);
    _progressControl.hide();
    // The range 0..5 matches the single step per result that applyResult takes.
    _progressControl.setRange(0, kTests);

    // Still in the constructor: this class's own versions, named as such.
    Dialog::updateCaption();
    Dialog::loadDropboxFolder();  // what loadSettings does
    Dialog::loadAccessToken();
    Dialog::loadPreciseTiming();
    // Connected only after loadPreciseTiming has set the box, so loading does not write the value
    // straight back.
    _preciseTimingCheck.signal_toggled().connect([this] { savePreciseTiming(); });
    // The home-folder default applies only when no folder was saved.
    if (_dropboxFolder.empty()) {
        _dropboxFolder = DefaultDropboxFolder();
    }
    // Puts the folder into its field; a token the keeper delivers later goes in through
    // loadAccessToken's callback instead.
    Dialog::updateControls();
    // Start in the folder field with its text selected, once the window is on screen.
    signal_map().connect([this] { _dropboxFolderEdit.setFocus(true); }, false);
}

void Dialog::showModal() {
    doModal();
}

// Checks the current state against the allowed list; e.g. onTestStarted while Testing finds no
// match, asserts, traces state 1 and returns false, so the caller does nothing.
bool Dialog::accepts(std::initializer_list<State> states) const {
    for (const State state : states) {
        if (_state == state) {
            return true;
        }
    }
    ASSERT_FAILED("Errant call!");
    TRACE("Velmora::Dialog: Call in state [%d] ignored.\n", static_cast<int>(_state));
    return false;
}

void Dialog::updateCaption() {
    set_title(GetApplicationName() + CaptionSuffix(_state));
}

void Dialog::updateControls() {
    _dropboxFolderEdit.setText(_dropboxFolder);
    // reveal hands the plain token to the masked field.
    _accessTokenEdit.setText(_accessToken.reveal());
}

void Dialog::enableSettingsControls(bool enable) {
    // Each input and its label: greyed during a run, so the settings the run was started with
    // cannot change under it.
    for (Gtk::Widget* const widget : std::initializer_list<Gtk::Widget*>{
             &_dropboxFolderEdit, &_browseDropboxFolderButton, &_dropboxFolderLabel,
             &_accessTokenEdit, &_getAccessTokenButton, &_accessTokenLabel, &_preciseTimingCheck}) {
        widget->set_sensitive(enable);
    }
}

void Dialog::reselect(Windows::EditControl& edit) {
    edit.setFocus(true);
}

// One balloon at a time: a new one takes the place of the one on show.
void Dialog::showBalloon(Gtk::Widget& anchor, const std::string& title, const std::string& text) {
    // A balloon still on show is closed and forgotten before the new one is launched.
    if (_balloon != nullptr) {
        _balloon->close();
        _balloon = nullptr;
    }
    // Launch may return null; then no balloon is tracked and Escape has nothing to close.
    _balloon = Windows::BalloonMessage::Launch(title, text, &anchor,
                                               Windows::BalloonMessage::Icon::Warning, kBalloonMs);
    if (_balloon != nullptr) {
        Windows::BalloonMessage* const shown = _balloon;
        // The handler remembers which balloon it belongs to, so a late close of an older balloon
        // cannot clear the pointer to a newer one.
        _balloon->closed.connect([this, shown] {
            if (_balloon == shown) {
                _balloon = nullptr;
            }
        });
    }
}

bool Dialog::validate(bool showMessages) {
    // Checks run in order: folder given, folder exists, token given. The first failure returns
    // false with its balloon and focus; the members change only when all three pass.
    const std::string folder = _dropboxFolderEdit.getText(true);
    if (folder.empty()) {
        if (showMessages) {
            showBalloon(_dropboxFolderEdit, "No Dropbox Folder",
                        "Please specify the full path to your Dropbox folder.");
            reselect(_dropboxFolderEdit);
        }
        return false;
    }
    if (!DirectoryExists(folder.c_str())) {
        if (showMessages) {
            showBalloon(_dropboxFolderEdit, "Invalid Dropbox Folder",
                        "Unable to access the folder provided. Please ensure that it exists.");
            reselect(_dropboxFolderEdit);
        }
        return false;
    }
    const std::string token = _accessTokenEdit.getText(true);
    if (token.empty()) {
        if (showMessages) {
            showBalloon(_accessTokenEdit, "No Dropbox Access Token",
                        "Please specify a Dropbox Access Token.\n\nClick the \"Get\" button to get "
                        "one.");
            reselect(_accessTokenEdit);
        }
        return false;
    }
    _dropboxFolder = folder;
    _accessToken = SecretText(std::string(token));
    return true;
}

void Dialog::onStartButton() {
    if (!validate(true)) {
        return;
    }
    try {
        // A handler reports a bad token by throwing Brisvane::Error; its message becomes the
        // balloon text, and nothing is saved or started.
        _checkAccessTokenSignal.emit(*this, _accessToken.reveal().c_str());
    } catch (const Brisvane::Error& e) {
        showBalloon(_accessTokenEdit, "Invalid Dropbox Access Token",
                    e.message() + ".\n\nClick the \"Get\" button to get a new access token.");
        reselect(_accessTokenEdit);
        return;
    }
    // Settings are saved only after the token has passed the check.
    saveSettings();
    // Copies: the run may outlast any change the window makes to its members.
    const std::string folder = _dropboxFolder;
    const SecretText token(std::string(_accessToken.reveal()));
    _startTestSignal.emit(*this, folder.c_str(), token.reveal().c_str());
}

void Dialog::onInterruptButton() {
    _interruptSignal.emit(*this);
}

void Dialog::onGetAccessTokenButton() {
    _getAccessTokenSignal.emit(*this);
}

void Dialog::onBrowseDropboxFolder() {
    // The field's current text is passed in as the starting choice; a cancelled browse leaves the
    // field, the member and the settings unchanged.
    std::string chosen = _dropboxFolderEdit.getText(true);
    if (!Windows::BrowseForDirectory(chosen, this)) {
        return;
    }
    _dropboxFolder = chosen;
    _dropboxFolderEdit.setText(_dropboxFolder);
    _dropboxFolderEdit.setFocus(true);
    // The chosen folder is saved at once, without waiting for Start or Done.
    saveDropboxFolder();
}

void Dialog::onDone() {
    // Silent validation: invalid input is simply not saved, and the window still closes.
    if (validate(false)) {
        saveSettings();
    }
    if (_tokenKeeper.writing()) {
        // The window stays responsive while the keyring takes the token (it may ask for its
        // password); it closes when the token is kept.
        _closeWhenSaved = true;
        _doneButton.set_sensitive(false);
        return;
    }
    endDialog(Gtk::RESPONSE_OK);
}

void Dialog::onOK() {}

void Dialog::onCancel() {
    // With no run busy the base class's cancel handling applies. During a run the close waits for
    // endRun; in Interrupting the interrupt is already under way, so only the flag is set.
    if (!_busy) {
        Windows::Dialog::onCancel();
        return;
    }
    _closeWhenRunEnds = true;
    if (_state == Testing) {
        onInterruptButton();
    }
}

bool Dialog::onFieldEnter() {
    // Start is hidden during a run, so Enter in a field then does nothing, though the key is still
    // consumed.
    if (_startTestButton.get_visible() && _startTestButton.is_sensitive()) {
        onStartButton();
    }
    return true;
}

bool Dialog::onKeyPress(GdkEventKey* event) {
    constexpr auto kModifiers = GDK_CONTROL_MASK | GDK_MOD1_MASK | GDK_SHIFT_MASK | GDK_SUPER_MASK;
    // Escape with any modifier, and every other key, go on to normal handling.
    if (event->keyval != GDK_KEY_Escape || (event->state & kModifiers) != 0) {
        return false;
    }
    if (_balloon != nullptr) {
        _balloon->close();
        _balloon = nullptr;
    }
    // Plain Escape is consumed even with no balloon, so it never goes on to the dialog's own
    // handling.
    return true;
}

void Dialog::onClearResults() {
    clearResults();
    // The info link takes the progress bar's place again until the next run.
    _programInfoHyperlink.show();
    _progressControl.hide();
    _clearResultsButton.set_sensitive(false);
}

void Dialog::clearResults() {
    for (ResultsPanel* const panel : _panels) {
        panel->clear();
    }
    // The save links stay hidden until endRun shows them for a finished run.
    _summaryPanel.showSaveLink(false);
    _detailsPanel.showSaveLink(false);
}

void Dialog::setProgressText(const std::string& text) {
    TRACE("Velmora::Dialog::setProgressText: [%s].\n", text.c_str());
    _progressControl.setWindowText(text);
}

// Position 2 of 5 gives 2 * 100.0 / 5 = 40; the cast truncates any fraction.
int Dialog::progressPercent() const {
    return static_cast<int>(_progressControl.getPos() * 100.0 / kTests);
}

void Dialog::onTestStarted() {
    // A new run may follow Idle or Interrupted; a call in any other state is reported and ignored.
    if (!accepts({Idle, Interrupted})) {
        return;
    }
    clearResults();
    _state = Testing;
    // The check box is off during the run, so the run's durations keep its setting.
    _summaryPanel.setDecimals(_preciseTimingCheck.get_active() ? 3 : 2);
    enableSettingsControls(false);
    _programInfoHyperlink.hide();
    _progressControl.setPos(0);
    setProgressText("Testing Dropbox: 0%");
    _progressControl.show();
    _startTestButton.hide();
    _interruptButton.show();
    _interruptButton.set_sensitive(true);
    // The keyboard follows the hidden Start button to Interrupt.
    _interruptButton.grab_focus();
    _doneButton.set_sensitive(false);
    _clearResultsButton.set_sensitive(false);
    // While _busy is set, the close box interrupts the run and closes the window afterwards, until
    // endRun clears it.
    _busy = true;
    updateCaption();
}

void Dialog::onTestInterrupting() {
    if (!accepts({Testing})) {
        return;
    }
    _state = Interrupting;
    _startTestButton.hide();
    // Interrupt is disabled so it cannot be pressed twice; Start comes back when the run ends.
    _interruptButton.set_sensitive(false);
    updateCaption();
}

void Dialog::onTestFailed() {
    // Called on the worker thread, so it only queues applyTestFailed to run on the window thread.
    _posted.post([this] { applyTestFailed(); });
}

void Dialog::applyTestFailed() {
    // Only a running test can fail; the inputs stay disabled until the run's final call,
    // onTestInterrupted or onTestDone, reaches endRun.
    if (!accepts({Testing})) {
        return;
    }
    _state = Failed;
    _progressControl.setPos(0);
    setProgressText("Failed to test Dropbox: Please check the \"Details\" tab");
    updateCaption();
}

void Dialog::endRun() {
    enableSettingsControls(true);
    _summaryPanel.showSaveLink(true);
    _detailsPanel.showSaveLink(true);
    _startTestButton.show();
    // Back to Start, unless the user moved on to a control that is still there.
    Gtk::Widget* const focus = get_focus();
    const bool focusLost = focus == nullptr || focus == &_interruptButton ||
                           !focus->is_sensitive() || !focus->is_visible();
    // Focus is read before Interrupt is hidden, because the check above compares it with that
    // button.
    _interruptButton.hide();
    if (focusLost) {
        _startTestButton.grab_focus();
    }
    _clearResultsButton.set_sensitive(true);
    _doneButton.set_sensitive(true);
    _busy = false;
    // A close box pressed during the run closes the window now, with RESPONSE_CANCEL; the flag is
    // cleared first.
    if (_closeWhenRunEnds) {
        _closeWhenRunEnds = false;
        endDialog(Gtk::RESPONSE_CANCEL);
    }
}

void Dialog::onTestInterrupted() {
    // Whatever the worker posted before it ended comes first.
    _posted.flush();
    // Failed is accepted here, so a failed run that is interrupted ends as Interrupted, with the
    // bar's position shown as the percentage.
    if (!accepts({Interrupting, Interrupted, Failed})) {
        return;
    }
    _state = Interrupted;
    char text[64];
    // E.g. position 2 prints "Interrupted: 40%"; 64 bytes hold the text with room to spare.
    std::snprintf(text, sizeof text, "Interrupted: %d%%", progressPercent());
    setProgressText(text);
    endRun();
    updateCaption();
}

void Dialog::onTestDone() {
    _posted.flush();
    // Idle is not in the list, so this call only reports an onTestDone with no run under way and
    // returns.
    if (_state == Idle) {
        accepts({Testing, Interrupting, Interrupted, Failed});
        return;
    }
    // From Testing, Interrupting, Interrupted or Failed the window goes Idle, keeping whatever
    // progress text the run left.
    _state = Idle;
    updateCaption();
    endRun();
}

void Dialog::setTranscript(const std::string& text) {
    // The lambda holds its own copy of the text, so the worker's string may go as soon as this
    // returns.
    _posted.post([this, text] { applyTranscript(text); });
}

void Dialog::applyTranscript(const std::string& text) {
    _detailsPanel.setTranscript(text);
}

void Dialog::addResult(const TestResult& result) {
    // The result is copied into the lambda, so the worker's object need not outlive the call.
    _posted.post([this, result] { applyResult(result); });
}

void Dialog::applyResult(const TestResult& result) {
    _summaryPanel.addResult(result);
    // Each result advances the bar by one: the fifth sets "Done testing Dropbox", an earlier one a
    // percentage, e.g. the third gives "Testing Dropbox: 60%".
    const int position = _progressControl.getPos() + 1;
    _progressControl.setPos(position);
    if (position == kTests) {
        setProgressText("Done testing Dropbox");
    } else {
        char text[64];
        std::snprintf(text, sizeof text, "Testing Dropbox: %d%%", progressPercent());
        setProgressText(text);
    }
}

void Dialog::setAccessToken(const std::string& token) {
    // Replaces both the member and the field with the given token, focuses the field and hands the
    // token to the keyring at once.
    _accessToken = SecretText(std::string(token));
    _accessTokenEdit.setText(_accessToken.reveal());
    _accessTokenEdit.setFocus(true);
    saveAccessToken();
}

void Dialog::showMessage(const std::string& title, const std::string& text) {
    // Controller messages are anchored on the Start button.
    showBalloon(_startTestButton, title, text);
}

// The two settings, each moved on its own between the window and the settings store.

void Dialog::saveSettings() {
    saveDropboxFolder();
    saveAccessToken();
}

void Dialog::loadSettings() {
    loadDropboxFolder();
    loadAccessToken();
}

void Dialog::saveDropboxFolder() {
    // An empty folder is never written, so a folder already saved is not replaced with nothing.
    if (!_dropboxFolder.empty() &&
        !Windows::WriteProfileString(Windows::kSettingsSection, Windows::kDropboxFolderEntry,
                                     _dropboxFolder)) {
        ASSERT_FAILED("Unable to write the Dropbox folder to the registry!");
        // The failure balloon is shown once per window; later failures only assert.
        if (!_settingsFailureShown) {
            _settingsFailureShown = true;
            showBalloon(_dropboxFolderEdit, "Settings Not Saved",
                        "The Dropbox folder cannot be remembered: the settings file \"" +
                            Windows::SettingsFilePath() +
                            "\" cannot be read or written. Please correct or remove it.");
        }
    }
}

void Dialog::loadDropboxFolder() {
    const std::string folder =
        Windows::GetProfileString(Windows::kSettingsSection, Windows::kDropboxFolderEntry);
    // An empty or missing entry keeps whatever folder the member already holds.
    if (!folder.empty()) {
        _dropboxFolder = folder;
    }
}

void Dialog::savePreciseTiming() {
    if (!Windows::WriteProfileString(Windows::kSettingsSection, Windows::kPreciseTimingEntry,
                                     _preciseTimingCheck.get_active() ? "1" : "0")) {
        ASSERT_FAILED("Unable to write the timing choice to the registry!");
    }
}

void Dialog::loadPreciseTiming() {
    _preciseTimingCheck.set_active(
        Windows::GetProfileString(Windows::kSettingsSection, Windows::kPreciseTimingEntry) == "1");
}

bool Dialog::preciseTiming() const {
    // Read live from the box, which is disabled during a run, so a run sees one value throughout.
    return _preciseTimingCheck.get_active();
}

void Dialog::saveAccessToken() {
    // Only starts the write; its outcome comes back through onTokenWritten.
    _tokenKeeper.keep(_accessToken.reveal());
}

void Dialog::onTokenWritten(bool stored) {
    if (!stored) {
        showBalloon(_accessTokenEdit, "Access Token Not Kept",
                    "The access token could not be stored in the keyring, so Velmora will not "
                    "remember it next time.");
    }
    // A Done pressed during the write closes the window only once no write is pending any more.
    if (!_tokenKeeper.writing() && _closeWhenSaved) {
        _closeWhenSaved = false;
        // On failure the window stays open with Done enabled again, so the balloon can be read.
        if (stored) {
            endDialog(Gtk::RESPONSE_OK);
        } else {
            _doneButton.set_sensitive(true);  // the user has read why; Done then closes
        }
    }
}

// The stored token arrives later; it fills the field unless the user has put one there.
void Dialog::loadAccessToken() {
    _tokenKeeper.load([this](const std::string& token) {
        // The stored token is used only if neither the member nor the field holds one by the time
        // it arrives.
        if (_accessToken.empty() && !_accessTokenEdit.hasText(false)) {
            _accessToken = SecretText(std::string(token));
            _accessTokenEdit.setText(token);
        }
    });
}

}  // namespace Velmora
