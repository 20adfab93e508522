// Number, time and text helpers. Text is 8-bit (UTF-8).
#pragma once

#include <cstdint>
#include <string>

std::string FormatDouble(double value, std::uint16_t decimals);
// Local time as "YYYY/MM/DD hh:mm:ss"; empty for -1.
std::string GetNumericDateAndTimeString(std::int64_t time);
// Local time in the locale's date and time form; -1 means now.
std::string GetDateAndTimeString(std::int64_t time = -1);

// Replaces every occurrence of find, left to right, never rescanning an inserted
// replacement. Returns the number of replacements; an empty find replaces nothing.
int ReplaceAll(std::string& text, const std::string& find, const std::string& replacement);
// First position of pattern in text comparing A-Z without case; npos when none.
std::string::size_type FindNoCase(const std::string& text, const std::string& pattern);
std::string Trim(const char* text);
inline std::string Trim(const std::string& text) {
    return Trim(text.c_str());
}
std::string ToLower(std::string text);
std::string ToUpper(std::string text);
void MakeLower(std::string& text);
void MakeUpper(std::string& text);
// Scales each channel of 0x00BBGGRR by percent / 100.
std::uint32_t ScaleColor(std::uint32_t color, float percent);

// Text that came from a server, made fit for one line of a transcript, a terminal or a
// report: line breaks and tabs become spaces, other control characters (ANSI escapes
// included) and malformed UTF-8 are dropped, runs of spaces shrink to one, and text longer
// than maxLength bytes is cut at a character boundary and ends in "...".
std::string OneLineServerText(const std::string& text, std::size_t maxLength = 300);
