// Text from outside (a server's error message, a field of a saved file) made fit for one
// line of a terminal, the journal or a monitoring report.
#pragma once

#include <cstddef>
#include <string>

// Terminal escape sequences and other control characters are dropped, line breaks and tabs
// become spaces, runs of spaces one; text longer than maxBytes is cut on a character
// boundary and ends with "…".
std::string OneLine(const std::string& text, std::size_t maxBytes);
