// Guards that close a standard file stream and delete a temporary file.
#pragma once

#include <cstdio>
#include <string>

// Closes the stream when destroyed (while the close flag is set).
class CloseFileSentry {
  public:
    explicit CloseFileSentry(std::FILE* file, bool close = true) : _file(file), _close(close) {}
    ~CloseFileSentry() { close(); }
    CloseFileSentry(const CloseFileSentry&) = delete;
    CloseFileSentry& operator=(const CloseFileSentry&) = delete;

    // Closes now; false when the close reported an error (unwritten data).
    bool close();
    std::FILE* detach();
    std::FILE* get() const { return _file; }

  private:
    std::FILE* _file;
    bool _close;
};

// Deletes the named file when destroyed, unless autoRemove was turned off.
class RemoveFileSentry {
  public:
    explicit RemoveFileSentry(std::string fileName, bool autoRemove = true)
        : _fileName(std::move(fileName)), _autoRemove(autoRemove) {}
    ~RemoveFileSentry();
    RemoveFileSentry(const RemoveFileSentry&) = delete;
    RemoveFileSentry& operator=(const RemoveFileSentry&) = delete;

    void setAutoRemove(bool autoRemove) { _autoRemove = autoRemove; }
    const std::string& fileName() const { return _fileName; }
    // "<prefix>[name] (autoRemove = Yes|No)"
    void dump(const char* prefix) const;

  private:
    std::string _fileName;
    bool _autoRemove;
};
