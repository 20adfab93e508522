// Token files, for the access token (--token-file) and the stored refresh token: small
// private text files of this user, read without trusting the path.
#pragma once

#include <cstddef>
#include <string>

// Larger than any token Dropbox issues, small enough that a wrong file is refused at once.
constexpr std::size_t kMaxTokenFileBytes = 64 * 1024;

// The token in a token file's text: a UTF-8 byte order mark, blank lines before it and
// white space around it are dropped; the first line that is left is the token.
std::string TokenFromText(const std::string& text);

struct TokenFile {
    std::string token;     // empty when there is none
    std::string problem;   // "the token file 'FILE' ...": why it cannot be used
    bool missing = false;  // the file does not exist (problem is set all the same)
    bool shared = false;   // group or others may use it (problem is set)
};

// Reads a token file that must be a regular file of this user, not a symbolic link, no
// larger than kMaxTokenFileBytes and closed to group and others.
TokenFile ReadTokenFile(const std::string& path);
