// File-system functions. Paths are 8-bit (UTF-8) text with "/" between components.
// Each function reports trouble by its result or by throwing Brisvane::Error, as noted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// True when the path exists. Trailing "/" are ignored (a root "/" keeps its own). When
// reading the status fails for another reason than "not found", the result is true;
// with checkOpen it is then settled by trying to open the path.
bool FileExists(const char* path, bool checkOpen = false);
inline bool FileExists(const std::string& path, bool checkOpen = false) {
    return FileExists(path.c_str(), checkOpen);
}
bool DirectoryExists(const char* path);
// Creates one directory level when missing; throws Brisvane::Error on failure.
void CreateDirectoryIfNecessary(const std::string& path);

bool IsValidFileNameChar(char c);
std::string MakeValidFileName(const std::string& name, char replacement);

// Deletes a file; throws a fatal Brisvane::Error (code errno) on failure.
void RemoveFile(const char* name);
// Gives oldName the name newName (note the order); overwrite replaces an existing newName.
// Throws Brisvane::Error on failure.
void RenameFile(const char* newName, const char* oldName, bool overwrite);

// The size in bytes, or -1 when the file status cannot be read.
std::int32_t FileSize(const char* path);
// Reads at most maximum bytes (-1: the whole file). When *buffer is null a malloc'd,
// zero-terminated buffer is handed back (the caller frees it). Returns the bytes read or -1.
std::int32_t ReadFileContents(const char* path, char** buffer, std::int32_t maximum = -1);
// Writes count bytes, appending or truncating; throws Brisvane::Error on failure.
void WriteToFile(const char* path, const void* bytes, std::size_t count, bool append, bool binary);
// Creates `path` exclusively (never through a symbolic link, readable by the user only) and
// writes the bytes; throws "Unable to open the file" when it exists already, and "Unable to
// write to the file".
void WriteNewFile(const char* path, const void* bytes, std::size_t count);

// The temporary directory with a trailing "/": TMP, TEMP, TMPDIR, then /tmp.
std::string GetTempDirectory();
void SetTempDirectory(const std::string& directory);
// Normalises the separators of an existing path and checks each component exists.
// Returns the length written, the size needed (with terminator) when the buffer is too
// small, or 0 on failure (last error set).
std::uint32_t ToLongPathName(const char* path, char* buffer, std::uint32_t size);
// directory + prefix + random digits + extension, naming no existing file (not created).
std::string MakeUniqueFileName(const std::string& prefix, const std::string& directory,
                               const std::string& extension);

// Keeps only the newest part of a file, in place, starting after the first delimiter found
// at or after size - keep. Returns false when nothing had to be cut. Throws Brisvane::Error.
bool ShrinkFile(const std::string& fileName, std::int32_t keep, const std::string& delimiter,
                std::int32_t size = -1);
bool ShrinkFileIfLarger(const std::string& fileName, std::int32_t maximumSize, std::int32_t keep,
                        const std::string& delimiter);
