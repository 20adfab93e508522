// The application name and the "%APP" placeholder of window texts.
#pragma once

#include <string>

void SetApplicationName(const char* name);
std::string GetApplicationName();
// A copy of text with every "%APP" replaced by the application name.
std::string ExpandApplicationName(const std::string& text);
