/*
 * Cuts a file down to about its last `keep` bytes. ShrinkFile seeks to where those bytes start
 * and, when given a delimiter, skips past the next one so the kept part starts on a record
 * boundary. It then copies the rest into a uniquely named file in the same directory and renames
 * that over the original. ShrinkFileIfLarger measures the file first and shrinks it only past a
 * limit. Open, read, write and rename failures throw Brisvane::Error, and on each early exit the
 * sentries close both files and delete the temporary one.
 */
#include <cstdio>

#include "common/FileSentries.h"
#include "common/Files.h"
#include "common/Trace.h"

namespace {

constexpr std::size_t kCopyChunk = 8192;

// Reads until the whole delimiter has been read; a partial match that fails resumes from
// the byte after its first byte. Returns false when the end of the file comes first.
bool SkipPastDelimiter(std::FILE* file, const std::string& delimiter) {
    std::string window;
    for (int c = std::getc(file); c != EOF; c = std::getc(file)) {
        window += static_cast<char>(c);
        // With delimiter "ab" and input "aab": the first 'a' fits, "aa" is no prefix so it drops
        // to "a", then 'b' completes "ab".
        while (!window.empty() && delimiter.compare(0, window.size(), window) != 0) {
            window.erase(0, 1);
        }
        if (window.size() == delimiter.size()) {
            return true;
        }
    }
    return false;
}

// The directory part of a path with its trailing "/"; "./" for a bare name.
std::string DirectoryOf(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string("./") : path.substr(0, slash + 1);
}

// Copies what is left of source to target.
void CopyRest(std::FILE* source, std::FILE* target) {
    char chunk[kCopyChunk];
    for (;;) {
        const std::size_t got = std::fread(chunk, 1, sizeof chunk, source);
        // A short read is either the end of the file or an error; ferror tells them apart, so only
        // a real error throws.
        if (got < sizeof chunk && std::ferror(source) != 0) {
            ASSERT_FAILED("Error reading from the source file!");
            throw Brisvane::Error("Trouble reading the file");
        }
        if (got > 0 && std::fwrite(chunk, 1, got, target) < got) {
            ASSERT(ferror(target));
            ASSERT_FAILED("Error writing to the temp file!");
            throw Brisvane::Error("Trouble writing to a temporary file");
        }
        // A short read that was not an error means the end of the file, so the copy is done.
        if (got < sizeof chunk) {
            return;
        }
    }
}

}  // namespace

bool ShrinkFile(const std::string& fileName, std::int32_t keep, const std::string& delimiter,
                std::int32_t size) {
    ASSERT(FileExists(fileName.c_str()));
    // -1 asks for the size to be measured here; ShrinkFileIfLarger passes the size it already has.
    if (size == -1) {
        size = FileSize(fileName.c_str());
        if (size == -1) {
            throw Brisvane::Error("Unable to access the file");
        }
    }
    // Nothing would be cut, so the file is left alone and false says so.
    if (keep >= size) {
        return false;
    }

    std::FILE* const source = std::fopen(fileName.c_str(), "rb");
    if (source == nullptr) {
        ASSERT_FAILED("Unable to open the file!");
        TRACE("ShrinkFile: Failed to open file [%s].\n", fileName.c_str());
        throw Brisvane::Error("Unable to open the file");
    }
    CloseFileSentry sourceCloser(source);

    bool keepRest = true;
    // Start of the last `keep` bytes: size 1000 and keep 300 seek to offset 700.
    if (std::fseek(source, static_cast<long>(size - keep), SEEK_SET) != 0) {
        ASSERT_FAILED("Error reading from the source file!");
        throw Brisvane::Error("Trouble reading the file");
    }
    // When no delimiter follows, nothing is copied, so the file ends up empty rather than starting
    // mid-record.
    if (!delimiter.empty() && !SkipPastDelimiter(source, delimiter)) {
        ASSERT_FAILED("Didn't find the delimiter before ending!");
        keepRest = false;
    }

    // The temporary file lives beside the file so that the final rename stays on one file
    // system (the temporary directory is often a different one).
    const std::string tempName = MakeUniqueFileName("temp_", DirectoryOf(fileName), "");
    std::FILE* const tempFile = std::fopen(tempName.c_str(), "w+b");
    if (tempFile == nullptr) {
        ASSERT_FAILED("Unable to open the file!");
        TRACE("ShrinkFile: Failed to open temp file [%s].\n", tempName.c_str());
        throw Brisvane::Error("Unable to open a temporary file");
    }
    // Declared before the closer so that, destroyed in reverse order, the file is closed before it
    // is removed.
    RemoveFileSentry tempRemover(tempName, true);
    CloseFileSentry tempCloser(tempFile);

    if (keepRest) {
        CopyRest(source, tempFile);
    }
    // Both files are closed before the rename; closing the temporary one is checked because
    // buffered writes can fail only when flushed.
    sourceCloser.close();
    if (!tempCloser.close()) {
        ASSERT_FAILED("Error writing to the temp file!");
        throw Brisvane::Error("Trouble writing to a temporary file");
    }

    try {
        RenameFile(fileName.c_str(), tempName.c_str(), true);
    } catch (const Brisvane::Error& e) {
        TRACE("ShrinkFile: Failed to rename shrunken file [%s] back to the original [%s]: [%s]\n",
              tempName.c_str(), fileName.c_str(), e.what());
        throw Brisvane::Error("Unable to rename the shrunken file: " + e.message());
    }
    ASSERT(FileExists(fileName.c_str()));
    // After a successful rename the temporary name no longer exists, so the sentry must not delete
    // anything.
    tempRemover.setAutoRemove(false);
    return true;
}

bool ShrinkFileIfLarger(const std::string& fileName, std::int32_t maximumSize, std::int32_t keep,
                        const std::string& delimiter) {
    const std::int32_t size = FileSize(fileName.c_str());
    if (size == -1) {
        throw Brisvane::Error("Unable to access the file");
    }
    // Only files strictly larger than the limit are shrunk, and the measured size is passed on so
    // it is not read twice.
    return size > maximumSize && ShrinkFile(fileName, keep, delimiter, size);
}
