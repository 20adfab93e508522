// Conversion of wide text into 8-bit text. The system's 8-bit code page is UTF-8.
#pragma once

#include <string>

constexpr unsigned CP_ACP = 0;
constexpr unsigned CP_UTF8 = 65001;

// Converts UTF-16 text (length -1: up to its terminator) into a malloc'd, zero-terminated
// 8-bit text; *resultLength receives its length. Null for a missing text, a length of 0 or a
// failed conversion. Unpaired surrogates become U+FFFD.
char* UnicodeToMBStr(unsigned codePage, const char16_t* text, int length, int* resultLength);
std::string UnicodeToMBStr(const char16_t* text, int length = -1, unsigned codePage = CP_ACP);
// The same for the platform's wide characters (UTF-32 on Linux).
std::string UnicodeToMBStr(const wchar_t* text, int length = -1);
