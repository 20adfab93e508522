/*
 * Reads a token from a small private file: ReadTokenFile gets the bytes through ReadLimitedFile,
 * turns each refusal into a sentence naming the file, and sets missing or shared for the two cases
 * a caller may act on. TokenFromText then picks the token out, and each copy of the secret text is
 * overwritten before it is dropped.
 */
#include "cli/TokenFile.h"

#include <string.h>

#include <cerrno>
#include <cstdio>

#include "cli/LimitedFile.h"
#include "common/Text.h"

std::string TokenFromText(const std::string& text) {
    // A leading UTF-8 byte order mark takes three bytes and is skipped. Example: "\n  abc \nxyz"
    // gives an empty first line and then "abc". Text that is empty, or holds only the mark, gives
    // an empty token.
    std::size_t start = text.starts_with("\xEF\xBB\xBF") ? 3 : 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        const std::size_t length = end == std::string::npos ? std::string::npos : end - start;
        std::string line = text.substr(start, length);
        std::string token = Trim(line);
        // The untrimmed copy also holds the token, so it is wiped before it goes out of scope.
        explicit_bzero(line.data(), line.size());
        // A line without a newline is the last one, so an empty result there means the file has no
        // token.
        if (!token.empty() || end == std::string::npos) {
            return token;
        }
        start = end + 1;
    }
    return {};
}

TokenFile ReadTokenFile(const std::string& path) {
    TokenFile file;
    LimitedRead read = ReadLimitedFile(path, {kMaxTokenFileBytes, true});
    const std::string name = "the token file '" + path + "' ";
    switch (read.problem) {
        case ReadProblem::None:
            file.token = TokenFromText(read.text);
            // The whole file text is wiped once the token has been copied out of it.
            explicit_bzero(read.text.data(), read.text.size());
            if (file.token.empty()) {
                file.problem = name + "is empty";
            }
            break;
        case ReadProblem::System:
            // Only ENOENT counts as missing; every system error still sets problem.
            file.missing = read.error == ENOENT;
            file.problem = name + (read.error == EISDIR ? std::string("is a directory")
                                   : read.error == ELOOP
                                       ? "is a symbolic link; name the file itself"
                                       : "cannot be read: " + std::string(strerror(read.error)));
            break;
        case ReadProblem::NotRegular:
            file.problem = name + "is not a regular file";
            break;
        case ReadProblem::TooLarge:
            file.problem = name + "is larger than " + SizeText(kMaxTokenFileBytes);
            break;
        case ReadProblem::OtherOwner:
            file.problem = name + "belongs to another user";
            break;
        case ReadProblem::Shared: {
            file.shared = true;
            char mode[8];
            std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(read.mode));
            file.problem = name + "can be read by others (mode " + mode +
                           "); refusing to use it: make it private with 'chmod 600 " + path + "'";
            break;
        }
    }
    return file;
}
