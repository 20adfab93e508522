/*
 * Makes a label that draws its text as a link and sends each click first to linkClicked, then, if
 * no handler claims it, opens a web-address target in the browser. The link's markup always
 * carries a fixed placeholder href, and the target is kept apart in _url and shown only as the
 * tooltip. setText and setUrl store their value and call refresh, which rebuilds both the markup
 * and the tooltip.
 */
#include "ui/HyperLink.h"

#include <glibmm/markup.h>

#include "common/Error.h"
#include "common/Text.h"
#include "common/Trace.h"
#include "ui/WindowThread.h"
#include "windows/Shell.h"

namespace Windows {

HyperLink::HyperLink(const Glib::ustring& text) : _text(text) {
    set_xalign(0);
    set_track_visited_links(false);
    // Connected before the default handler, so returning true here stops GTK from acting on the
    // placeholder href.
    signal_activate_link().connect(sigc::mem_fun(*this, &HyperLink::onActivateLink), false);
    refresh();
}

void HyperLink::setText(const Glib::ustring& text) {
    CheckWindowThread("HyperLink::setText");
    _text = text;
    refresh();
}

void HyperLink::setUrl(const std::string& target) {
    CheckWindowThread("HyperLink::setUrl");
    _url = target;
    refresh();
}

void HyperLink::setAutoSize(bool fit) {
    CheckWindowThread("HyperLink::setAutoSize");
    set_hexpand(!fit);
}

bool HyperLink::IsWebAddress(const std::string& target) {
    const std::string lower = ToLower(target);
    return lower.rfind("http://", 0) == 0 || lower.rfind("https://", 0) == 0;
}

// The href is only a placeholder: the target may be any text, and GTK must never act on
// it itself.
void HyperLink::refresh() {
    // The text is escaped, so characters such as '<' or '&' show literally instead of being read
    // as markup.
    set_markup("<a href=\"velmora:link\">" + Glib::Markup::escape_text(_text) + "</a>");
    set_tooltip_text(_url);
    // An empty target shows no tooltip at all.
    set_has_tooltip(!_url.empty());
}

bool HyperLink::onActivateLink(const Glib::ustring& /*uri*/) {
    CheckWindowThread("HyperLink::onActivateLink");
    if (linkClicked.emit(*this)) {
        return true;
    }
    if (IsWebAddress(_url)) {
        try {
            // Not waiting for the launcher: the window stays responsive while it works.
            const std::string url = _url;
            OpenURLAsync(url.c_str(), [url](const std::string& reason) {
                TRACE("HyperLink::onActivateLink: Unable to open [%s]: [%s].\n", url.c_str(),
                      reason.c_str());
            });
        } catch (const Brisvane::Error& error) {
            TRACE("HyperLink::onActivateLink: Unable to open [%s]: [%s].\n", _url.c_str(),
                  error.what());
        }
    }
    // Always true, so GTK's own link handling never runs, even for targets that are not web
    // addresses.
    return true;
}

}  // namespace Windows
