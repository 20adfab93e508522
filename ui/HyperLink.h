// Text drawn as a link, with a target (a web address, or any text) shown as its tooltip.
//
// A click goes first to `linkClicked`; a handler answering true claims it and nothing else
// happens. An unclaimed click opens the target in the browser when it is a web address
// (http:// or https://, any letter case); any other target is left alone. The access-token
// dialog claims every click of its link and lets the controller open the authorisation
// page; the main window's product and company links are left unclaimed and open their
// pages.
#pragma once

#include <gtkmm/label.h>
#include <sigc++/signal.h>

#include <string>

namespace Windows {

class HyperLink : public Gtk::Label {
  public:
    explicit HyperLink(const Glib::ustring& text = {});

    void setText(const Glib::ustring& text);
    const Glib::ustring& text() const { return _text; }
    // The link target, shown as the link's tooltip.
    void setUrl(const std::string& target);
    const std::string& url() const { return _url; }
    // With fitting on, the link takes the width of its text; off, it fills the room it is
    // given, as laid out by the window.
    void setAutoSize(bool fit);

    // A click; a handler answering true claims it.
    sigc::signal<bool(HyperLink&)> linkClicked;

    // True for targets that begin with http:// or https://, letter case ignored.
    static bool IsWebAddress(const std::string& target);

  private:
    bool onActivateLink(const Glib::ustring& uri);
    void refresh();

    Glib::ustring _text;
    std::string _url;
};

}  // namespace Windows
