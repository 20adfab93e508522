// The plain pages the person sees in the browser after Dropbox sends them to the relay.
#pragma once

#include <string>

namespace Relay {

// A whole HTML page with the title as heading and the text (escaped) below it.
std::string ResultPage(const std::string& title, const std::string& text);
std::string HtmlEscape(const std::string& text);

}  // namespace Relay
