// The small modal dialog that guides the user through connecting Velmora to a Dropbox
// account.
//
// It explains what will happen, offers a link that opens the Dropbox authorisation page,
// and lets the user confirm with "I have connected Velmora" once that is done in the
// browser. The dialog neither builds the authorisation address nor fetches the token: the
// desktop services make it for the controller's "Get..." request, the controller answers
// `authorize` by opening the page in the browser (true when that worked), and after an OK
// result looks the token up itself:
//
//     GetAccessTokenDialog dialog(OwnerWindow(&mainWindow));
//     dialog.authorize.connect([&](GetAccessTokenDialog& shown) { return authorize(&shown); });
//     if (dialog.doModal() == Gtk::RESPONSE_OK) { ... fetch the token ... }
//
// OK (or Enter) is accepted only after a link click whose `authorize` answered true;
// before that it shows the "Please connect first" balloon at the link. Cancel, Escape and
// the close box end the dialog with Cancel at any time.
#pragma once

#include <sigc++/signal.h>

#include <string>

#include "controller/MessageOwner.h"
#include "ui/ButtonControl.h"
#include "ui/Dialog.h"
#include "ui/DialogHeader.h"
#include "ui/HyperLink.h"
#include "ui/MarkupLabel.h"

namespace Windows {
class BalloonMessage;
}

// A message owner too: the warning that the page could not be opened is shown over it.
class GetAccessTokenDialog : public Windows::Dialog, public Velmora::MessageOwner {
  public:
    explicit GetAccessTokenDialog(Gtk::Window* owner = nullptr);
    ~GetAccessTokenDialog() override;

    // Emitted when the user clicks the link; the answer says whether the authorisation
    // page could be opened. With no handler the answer is false.
    sigc::signal<bool(GetAccessTokenDialog&)> authorize;

    bool isConnected() const { return _connected; }
    // The "Please connect first" balloon while it is shown, else null.
    const Windows::BalloonMessage* connectFirstBalloon() const { return _connectFirstBalloon; }

    Windows::HyperLink& authorizeLink() { return _authorizeHyperlink; }
    Windows::ButtonControl& okButton() { return _okButton; }
    Windows::ButtonControl& cancelButton() { return _cancelButton; }
    const Windows::MarkupLabel& instructions() const { return _instructionsStatic; }
    const Windows::MarkupLabel& instructions2() const { return _instructions2Static; }
    const Windows::DialogHeader& header() const { return _header; }

    // The domain name of the Dropbox web site in the dialog's texts.
    static const char* const kDropboxDomain;

  protected:
    virtual void onOkButton();
    // Claims the click, so the link never opens its target text itself.
    virtual bool onAuthorizeLink();

  private:
    void layOut();

    Windows::DialogHeader _header;
    Windows::HyperLink _authorizeHyperlink;
    Windows::MarkupLabel _instructionsStatic;
    Windows::MarkupLabel _instructions2Static;
    Windows::ButtonControl _okButton;
    Windows::ButtonControl _cancelButton;
    bool _connected = false;
    Windows::BalloonMessage* _connectFirstBalloon = nullptr;
};
