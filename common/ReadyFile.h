// The file a service writes once it serves, for the program that started it to wait on; it is
// removed again when the service ends. Shared by dropbox-sim and velmora-relay.
#pragma once

#include <string>

class ReadyFile {
  public:
    // `path` empty: no file is asked for, and nothing is written.
    explicit ReadyFile(std::string path);
    ~ReadyFile();
    ReadyFile(const ReadyFile&) = delete;
    ReadyFile& operator=(const ReadyFile&) = delete;

    // Writes `line` and a newline to a temporary file and renames it into place, so a reader
    // never sees half of it. Throws std::filesystem::filesystem_error when it cannot.
    void announce(const std::string& line);

  private:
    std::string _path;
    bool _written = false;
};
