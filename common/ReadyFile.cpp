/*
 * Writes the announcement through a temporary file renamed into place; the destructor deletes the
 * file only if announce completed.
 */
#include "common/ReadyFile.h"

#include <filesystem>
#include <fstream>
#include <system_error>
#include <utility>

ReadyFile::ReadyFile(std::string path) : _path(std::move(path)) {}

ReadyFile::~ReadyFile() {
    if (_written) {
        // Errors are swallowed here because a throw from a destructor would end the program.
        std::error_code ignored;
        std::filesystem::remove(_path, ignored);
    }
}

void ReadyFile::announce(const std::string& line) {
    if (_path.empty()) {
        return;
    }
    const std::string temp = _path + ".tmp";
    {
        std::ofstream out(temp, std::ios::trunc);
        out << line << '\n';
    }
    std::filesystem::rename(temp, _path);
    _written = true;
}
