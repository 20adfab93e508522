/*
 * Builds the modal dialog that has the user open the Dropbox authorisation page and then confirm
 * with OK. The constructor lays out the widgets, fills their texts through ExpandApplicationName,
 * and wires the link, OK and Cancel. A link click asks the `authorize` handler and records its
 * answer in _connected. OK either ends the dialog with RESPONSE_OK or, before a successful
 * connect, shows the "Please connect first" balloon. The pointer to that balloon is shared by the
 * OK handler, the balloon's closed handler and the destructor.
 */
#include "ui/GetAccessTokenDialog.h"

#include <gtkmm/box.h>
#include <gtkmm/separator.h>

#include "common/ApplicationName.h"
#include "ui/BalloonMessage.h"
#include "ui/Icons.h"
#include "ui/WindowThread.h"

const char* const GetAccessTokenDialog::kDropboxDomain = "www.dropbox.com";

namespace {

constexpr char kTitle[] = "Get Dropbox Access Token";
constexpr int kBalloonTimeoutMs = 10000;
// The dialog's designed size, 290 x 183 dialog units, in pixels.
constexpr int kWidth = 435;

std::string WithDomain(const char* before, const char* after) {
    return std::string(before) + GetAccessTokenDialog::kDropboxDomain + after;
}

// Made once per process and kept for later dialogs.
const std::string& HeaderDescription() {
    // A function-local static is initialised on the first call only, so the text is expanded once
    // and later calls return the same string.
    static const std::string description =
        ExpandApplicationName("Allow %APP very limited access to your Dropbox account");
    return description;
}

}  // namespace

GetAccessTokenDialog::GetAccessTokenDialog(Gtk::Window* owner)
    : Windows::Dialog(kTitle, owner),
      _authorizeHyperlink(WithDomain("Please click here to visit ", " and connect Velmora")) {
    // Called before the header's icon is set, because the icon is looked up by name in the icon
    // theme.
    Windows::RegisterIcons();
    layOut();

    _instructionsStatic.setText(ExpandApplicationName(WithDomain(
        "In order to check that the Dropbox desktop application is working properly on this "
        "computer, %APP needs to work with your Dropbox account. You must <b>connect %APP</b> "
        "at ",
        ".\n\nNote that when you connect %APP to Dropbox, %APP <b>will not be able to read or "
        "write any of your regular files online</b>. %APP will create a new folder and confine "
        "all its activity there.")));
    _instructions2Static.setText(ExpandApplicationName(
        "Afterwards, click the <b>I have connected %APP</b> button to get your access token."));

    _okButton.set_label(ExpandApplicationName("I have connected %APP"));
    _okButton.clicked.connect(sigc::hide(sigc::mem_fun(*this, &GetAccessTokenDialog::onOkButton)));
    // Makes Enter run onOkButton, which holds the dialog open until the user has connected.
    setDefaultButton(&_okButton);
    // The dialog opens with the OK button focused, so Enter at once asks for the link first.
    set_focus(_okButton);
    _cancelButton.clicked.connect(
        sigc::hide(sigc::mem_fun(*this, &GetAccessTokenDialog::onCancel)));

    // Autosize off makes the link fill the row's width instead of fitting its text.
    _authorizeHyperlink.setAutoSize(false);
    // The tooltip only shows the domain; the link never opens this text, since onAuthorizeLink
    // claims each click.
    _authorizeHyperlink.setUrl(ExpandApplicationName(WithDomain("Connect %APP at ", "")));
    _authorizeHyperlink.linkClicked.connect(
        sigc::hide(sigc::mem_fun(*this, &GetAccessTokenDialog::onAuthorizeLink)));

    _header.setIcon(Windows::kConnectIcon);
    _header.setTitle(kTitle);
    _header.setDescription(HeaderDescription());
    _header.display(*this);
}

// The balloon is still open only if it was not closed first; otherwise its closed handler has
// already cleared the pointer.
GetAccessTokenDialog::~GetAccessTokenDialog() {
    if (_connectFirstBalloon != nullptr) {
        // The local copy still holds the balloon for the destroy call if close() runs the closed
        // handler, which clears the member.
        Windows::BalloonMessage* const balloon = _connectFirstBalloon;
        balloon->close();
        gtk_widget_destroy(GTK_WIDGET(balloon->gobj()));
    }
    releaseControls();
}

// The template's rows, top to bottom: the instructions, the link, the second instructions,
// an etched line, then Cancel on the left and the wide OK button on the right.
void GetAccessTokenDialog::layOut() {
    set_resizable(false);
    set_default_size(kWidth, -1);
    // Gtk::manage hands the box to the container it is packed into, so it is never deleted here.
    auto* const body = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 12));
    body->set_border_width(11);
    _instructionsStatic.set_max_width_chars(60);
    _instructions2Static.set_max_width_chars(60);
    body->pack_start(_instructionsStatic, false, false);
    body->pack_start(_authorizeHyperlink, false, false);
    body->pack_start(_instructions2Static, false, false);
    body->pack_start(*Gtk::manage(new Gtk::Separator), false, false, 4);

    auto* const buttons = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 6));
    _cancelButton.set_label("Cancel");
    _cancelButton.set_size_request(75, -1);
    _okButton.set_size_request(234, -1);
    buttons->pack_start(_cancelButton, false, false);
    // pack_end puts OK at the right edge, with Cancel packed at the left.
    buttons->pack_end(_okButton, false, false);
    body->pack_start(*buttons, false, false);

    get_content_area()->pack_start(*body, true, true);
    // GTK 3 widgets start hidden, so everything packed into the body is shown here.
    body->show_all();
}

void GetAccessTokenDialog::onOkButton() {
    Windows::CheckWindowThread("GetAccessTokenDialog::onOkButton");
    // _connected is true only when the last link click got a true answer from `authorize`.
    if (!_connected) {
        // One balloon at a time, however often OK is pressed.
        if (_connectFirstBalloon != nullptr) {
            _connectFirstBalloon->close();
        }
        // The balloon points at the link, so the user sees which thing to click; it closes by
        // itself after kBalloonTimeoutMs, 10 seconds.
        _connectFirstBalloon = Windows::BalloonMessage::Launch(
            "Please connect first",
            ExpandApplicationName(WithDomain("Please click the link and connect %APP at ", ".")),
            &_authorizeHyperlink, Windows::BalloonMessage::Icon::Warning, kBalloonTimeoutMs);
        // Launch may return null, and then no closed handler is connected.
        if (_connectFirstBalloon != nullptr) {
            Windows::BalloonMessage* const shown = _connectFirstBalloon;
            shown->closed.connect([this, shown] {
                // The pointer is cleared only if it still names this balloon, so a stale balloon
                // closing late cannot clear the pointer to a newer one.
                if (_connectFirstBalloon == shown) {
                    _connectFirstBalloon = nullptr;
                }
            });
        }
        return;
    }
    // While _busy is set, a press is ignored and the dialog stays open.
    if (!_busy) {
        endDialog(Gtk::RESPONSE_OK);
    }
}

bool GetAccessTokenDialog::onAuthorizeLink() {
    Windows::CheckWindowThread("GetAccessTokenDialog::onAuthorizeLink");
    // Each click overwrites the flag, so a later click whose handler answers false makes OK refuse
    // again; with no handler connected the emit gives false.
    _connected = authorize.emit(*this);
    return true;
}
