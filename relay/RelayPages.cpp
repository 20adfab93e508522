/*
 * Turns arbitrary text into HTML for the relay's browser pages: HtmlEscape replaces the five
 * characters HTML treats specially with entities, and ResultPage puts an escaped title and text
 * into one complete page.
 */
#include "relay/RelayPages.h"

namespace Relay {

std::string HtmlEscape(const std::string& text) {
    std::string out;
    // Text without special characters needs exactly this size; each escaped character makes the
    // output longer.
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#39;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

std::string ResultPage(const std::string& title, const std::string& text) {
    // Escaped once and used twice, in the tab title and in the heading.
    const std::string escapedTitle = HtmlEscape(title);
    return "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
           "<meta name=\"viewport\" content=\"width=device-width\"><title>" +
           escapedTitle + " - Velmora</title></head><body style=\"font-family: sans-serif\"><h1>" +
           escapedTitle + "</h1><p>" + HtmlEscape(text) + "</p></body></html>\n";
}

}  // namespace Relay
