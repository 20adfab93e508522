// Velmora's main window: the Dropbox folder and the access token, the start and interrupt
// buttons with the run's progress, and the results and transcript of a run on two tab pages.
//
// The window holds no test logic. It checks and remembers its two inputs, raises requests
// as signals (startTest, interruptTest, getAccessToken, checkAccessToken) that the
// controller serves, and shows what the controller reports back through the MainWindow
// operations. Three of those (setTranscript, addResult, onTestFailed) arrive on the run's
// worker thread; they are posted to the window thread and run there in order, while that
// thread waits for the run with its events flowing.
//
// States and what they look like:
//
//     Idle          Start shown, progress text of the last run (or the info link)
//     Testing       inputs and Done disabled, Interrupt shown, "Testing Dropbox: 40%"
//     Interrupting  Interrupt disabled until the engine stops
//     Interrupted   "Interrupted: 40%", inputs enabled again, save links shown
//     Failed        "Failed to test Dropbox: ...", until the run's final call
#pragma once

#include <gtkmm/box.h>
#include <gtkmm/checkbutton.h>
#include <gtkmm/grid.h>
#include <gtkmm/label.h>
#include <gtkmm/separator.h>

#include <functional>
#include <string>
#include <vector>

#include "common/SecretText.h"
#include "controller/MainWindow.h"
#include "ui/BalloonMessage.h"
#include "ui/ButtonControl.h"
#include "ui/DetailsResultsPanel.h"
#include "ui/Dialog.h"
#include "ui/DialogHeader.h"
#include "ui/EditControl.h"
#include "ui/FolderCompletion.h"
#include "ui/HyperLink.h"
#include "ui/PostedCalls.h"
#include "ui/PropertySheet.h"
#include "ui/SummaryResultsPanel.h"
#include "ui/TextProgressBar.h"
#include "ui/TokenKeeper.h"
#include "windows/OleSentry.h"

namespace Velmora {

class Dialog : public Windows::Dialog, public MainWindow {
  public:
    enum State { Idle = 0, Testing = 1, Interrupting = 2, Interrupted = 3, Failed = 4 };

    Dialog();
    ~Dialog() override;

    // MainWindow
    void showModal() override;
    bool preciseTiming() const override;
    void onTestStarted() override;
    void onTestInterrupting() override;
    void onTestInterrupted() override;
    void onTestFailed() override;
    void onTestDone() override;
    void setTranscript(const std::string& text) override;
    void addResult(const TestResult& result) override;
    void setAccessToken(const std::string& token) override;
    void showMessage(const std::string& title, const std::string& text) override;

    void updateControls() override;
    bool validate(bool showMessages) override;

    State state() const { return _state; }
    const std::string& dropboxFolder() const { return _dropboxFolder; }
    const std::string& accessToken() const { return _accessToken.reveal(); }

    // The parts tests look at and press.
    Windows::EditControl& dropboxFolderEdit() { return _dropboxFolderEdit; }
    Windows::EditControl& accessTokenEdit() { return _accessTokenEdit; }
    Gtk::CheckButton& preciseTimingCheck() { return _preciseTimingCheck; }
    Windows::ButtonControl& startTestButton() { return _startTestButton; }
    Windows::ButtonControl& interruptButton() { return _interruptButton; }
    Windows::ButtonControl& doneButton() { return _doneButton; }
    Windows::ButtonControl& clearResultsButton() { return _clearResultsButton; }
    Windows::ButtonControl& browseButton() { return _browseDropboxFolderButton; }
    Windows::TextProgressBar& progress() { return _progressControl; }
    Windows::HyperLink& programInfoLink() { return _programInfoHyperlink; }
    SummaryResultsPanel& summaryPanel() { return _summaryPanel; }
    DetailsResultsPanel& detailsPanel() { return _detailsPanel; }
    Windows::PropertySheet& propertySheet() { return _propertySheet; }
    // The balloon on show, null when none is.
    const Windows::BalloonMessage* balloon() const { return _balloon; }

  protected:
    // Enter outside the two fields does nothing; in them it starts the test.
    void onOK() override;
    // The close box: closes when idle; during a run it interrupts the run and closes the
    // window once the run has ended.
    void onCancel() override;
    virtual void onDone();
    virtual void onClearResults();
    virtual void onStartButton();
    virtual void onInterruptButton();
    virtual void onBrowseDropboxFolder();
    virtual void onGetAccessTokenButton();
    virtual void updateCaption();
    virtual void enableSettingsControls(bool enable);
    virtual void saveSettings();
    virtual void loadSettings();
    virtual void saveDropboxFolder();
    virtual void loadDropboxFolder();
    virtual void saveAccessToken();
    virtual void loadAccessToken();
    virtual void savePreciseTiming();
    virtual void loadPreciseTiming();
    virtual void clearResults();

  private:
    // Builds the window in its order from the top: each step fills its part of the layout.
    void buildControls();
    // Icon, size and the header's texts.
    void setUpWindow();
    // The Dropbox folder and access-token rows.
    void buildInputs();
    // The precise-timing check, the progress strip and Start/Interrupt, closing the inputs.
    void buildRunStrips();
    // The property sheet with the result pages, between two lines.
    void buildResultPages();
    // The company link, Clear results and Done.
    void buildBottomRow();
    void initialize();
    // True when the operation may run in the current state; otherwise reports it.
    bool accepts(std::initializer_list<State> states) const;
    void showBalloon(Gtk::Widget& anchor, const std::string& title, const std::string& text);
    // Puts the user back into a field after a balloon about it.
    static void reselect(Windows::EditControl& edit);
    void setProgressText(const std::string& text);
    int progressPercent() const;
    // What the worker-thread operations do once they run on the window thread.
    void applyTranscript(const std::string& text);
    void applyResult(const TestResult& result);
    void applyTestFailed();
    void endRun();
    void onTokenWritten(bool stored);
    // Enter in either field: what the Start button does, when it is there to press.
    bool onFieldEnter();
    // Escape never closes the main window; it only closes a balloon on show.
    bool onKeyPress(GdkEventKey* event);

    // COM for the window's thread while the window lives (the folder browser's platform
    // expects it); made first, undone last.
    OLE::Sentry _comGuard;
    std::string _dropboxFolder;
    SecretText _accessToken;  // wiped when replaced and when the window goes
    State _state = Idle;
    // The close box was pressed during a run: close when the run ends.
    bool _closeWhenRunEnds = false;
    TokenKeeper _tokenKeeper;
    // Done was pressed while the token was being written: close once it is.
    bool _closeWhenSaved = false;
    // The settings file could not be written; said once.
    bool _settingsFailureShown = false;

    Gtk::Box _layout;
    Windows::DialogHeader _header;
    Gtk::Grid _inputs;
    Gtk::Label _dropboxFolderLabel;
    Windows::EditControl _dropboxFolderEdit;
    FolderCompletion _folderCompletion;
    Windows::ButtonControl _browseDropboxFolderButton;
    Gtk::Label _accessTokenLabel;
    Windows::EditControl _accessTokenEdit;
    Windows::ButtonControl _getAccessTokenButton;
    Gtk::CheckButton _preciseTimingCheck;
    Gtk::Box _progressStrip;
    Windows::TextProgressBar _progressControl;
    Windows::HyperLink _programInfoHyperlink;
    Gtk::Box _startStrip;
    Windows::ButtonControl _startTestButton;
    Windows::ButtonControl _interruptButton;
    Gtk::Separator _topLine;
    // The pages outlive the sheet that shows them: the sheet lets go of them as it goes.
    SummaryResultsPanel _summaryPanel;
    DetailsResultsPanel _detailsPanel;
    std::vector<ResultsPanel*> _panels;
    Windows::PropertySheet _propertySheet;
    Gtk::Separator _bottomLine;
    Gtk::Box _bottomRow;
    Windows::HyperLink _companyInfoHyperlink;
    Windows::ButtonControl _clearResultsButton;
    Windows::ButtonControl _doneButton;

    Windows::BalloonMessage* _balloon = nullptr;  // owns itself; cleared when it closes

    // Worker-thread calls waiting for the window thread; declared last, so it goes first
    // and nothing posted runs against a half-destroyed window.
    PostedCalls _posted;
};

}  // namespace Velmora
