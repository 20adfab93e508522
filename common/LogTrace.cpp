/*
 * Holds the process-wide trace log settings and appends stamped text to the log file. setLogFile
 * and the two start functions set the path under the writer lock, along with the size limit. write
 * takes the same lock and lowers writingAllowed for its duration. It trims the file when it has
 * grown past the limit, then appends a time stamp, the process and thread ids and the text, and
 * flushes. isEnabled reads the enabled flag without the lock, which lets writeWide skip conversion
 * while logging is off.
 */
#include "common/LogTrace.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>

#include "common/Files.h"
#include "common/LogWriterLock.h"
#include "common/Trace.h"
#include "common/Unicode.h"
#include "platform/SystemMessage.h"
#include "platform/ThreadId.h"

namespace LogTrace {

namespace {

struct State {
    std::atomic<bool> enabled{false};
    // Stored in bytes: the default of 5000 kilobytes is 5,120,000 bytes.
    std::atomic<std::uint32_t> maximumSize{kDefaultMaximumKilobytes * 1024U};
    // Raised: writing allowed. Lowered while a piece is being written.
    std::atomic<bool> writingAllowed{true};
    LogWriterLock writerLock;
    std::string path;  // guarded by writerLock
};

// Never destroyed: traces may come from static destructors at process exit.
State& GetState() {
    // The function-local static is initialised once, even when several threads make the first call
    // at the same time.
    static State* const state = new State;
    return *state;
}

// Raises the busy flag on every way out of the writer, before the lock is released.
class WritingAllowedRaiser {
  public:
    // Lowers the flag on construction and raises it on destruction, so it stays down for the rest
    // of write once the lock is held.
    explicit WritingAllowedRaiser(std::atomic<bool>& flag) : _flag(flag) { _flag = false; }
    ~WritingAllowedRaiser() { _flag = true; }
    WritingAllowedRaiser(const WritingAllowedRaiser&) = delete;
    WritingAllowedRaiser& operator=(const WritingAllowedRaiser&) = delete;

  private:
    std::atomic<bool>& _flag;
};

class FileCloser {
  public:
    explicit FileCloser(std::FILE* file) : _file(file) {}
    // Closing on scope exit means every return after a successful fopen releases the stream.
    ~FileCloser() { std::fclose(_file); }
    FileCloser(const FileCloser&) = delete;
    FileCloser& operator=(const FileCloser&) = delete;

  private:
    std::FILE* _file;
};

// Writer failures go to the debug output, never to the log file itself.
void ReportWriterFailure(const std::string& text) {
    Windows::OutputDebugString(text.c_str());
}

// "MM/DD/YY hh:mm:ss.mmm " of the local time; empty when the time cannot be had.
std::string TimeStamp() {
    timespec now{};
    std::tm local{};
    const std::tm* localTime = nullptr;
    if (clock_gettime(CLOCK_REALTIME, &now) == 0) {
        localTime = localtime_r(&now.tv_sec, &local);
    }
    if (localTime == nullptr) {
        ASSERT(localTime != NULL);
        return {};
    }
    char buffer[64];
    // %.02d pads with zeros to two digits. Milliseconds come from tv_nsec, so 42,500,000 ns gives
    // "042".
    std::snprintf(buffer, sizeof buffer, "%.02d/%.02d/%.02d %.02d:%.02d:%.02d.%.03d ",
                  local.tm_mon + 1, local.tm_mday, local.tm_year % 100, local.tm_hour, local.tm_min,
                  local.tm_sec, static_cast<int>(now.tv_nsec / 1000000));
    return buffer;
}

void WritePiece(std::FILE* file, const std::string& path, const char* bytes, std::size_t count) {
    if (count > 0 && std::fwrite(bytes, 1, count, file) < count) {
        ReportWriterFailure("Unable to write to log file \"" + path + "\"");
    }
}

}  // namespace

bool isEnabled() noexcept {
    return GetState().enabled.load(std::memory_order_relaxed);
}

void setLogFile(const std::string& path) {
    State& state = GetState();
    const LogWriterLock::Guard guard(state.writerLock);
    state.path = path;
    // An empty path both clears the path and turns logging off; isEnabled reads this flag without
    // the lock.
    state.enabled = !path.empty();
}

void setMaximumSize(int kilobytes) {
    // The kilobyte count is converted to unsigned and multiplied, so 200 gives 204,800 bytes.
    GetState().maximumSize = static_cast<std::uint32_t>(kilobytes) * 1024U;
}

void StartLoggingIfNecessary(const char* fileName, int maximumKilobytes) {
    if (fileName == nullptr || *fileName == '\0') {
        ASSERT(fileName != NULL && *fileName != 0);
        return;
    }
    // Only an existing file is used: logging does not create it here, and a missing file leaves
    // logging off.
    if (!FileExists(fileName)) {
        TRACE(
            "LogTrace::StartLoggingIfNecessary: File [%s] is not accessible -- logging to file "
            "is disabled.\n",
            fileName);
        return;
    }
    setLogFile(fileName);
    setMaximumSize(maximumKilobytes);
    TRACE("%s", kSeparator);
    TRACE("LogTrace::StartLoggingIfNecessary: Logging to file [%s].\n", fileName);
}

void write(const char* text, int length) {
    State& state = GetState();
    // While another write holds the flag down, this text is dropped rather than queued. This
    // applies alike to nested calls on the writing thread and to calls from other threads.
    if (!state.writingAllowed) {
        return;
    }
    if (!state.enabled || text == nullptr || *text == '\0') {
        return;
    }
    const LogWriterLock::Guard guard(state.writerLock);
    const WritingAllowedRaiser raiser(state.writingAllowed);
    // The path is checked again under the lock, since setLogFile may have emptied it after the
    // unlocked enabled check.
    if (state.path.empty()) {
        return;
    }
    const std::string& path = state.path;

    if (FileExists(path.c_str())) {
        try {
            const std::uint32_t maximum = state.maximumSize;
            // The shrink keeps 90 percent of the limit. With the default 5,120,000 bytes, a larger
            // file keeps only the text after the first line feed found within its last 4,608,000
            // bytes.
            const auto keep = static_cast<std::int32_t>(maximum * 0.9);
            ShrinkFileIfLarger(path, static_cast<std::int32_t>(maximum), keep, "\n");
        } catch (const Brisvane::Error& e) {
            // If shrinking throws, the failure is reported and this piece is not written at all.
            ReportWriterFailure("Unable to shrink log file \"" + path + "\": " + e.message());
            return;
        }
    }

    std::FILE* const file = std::fopen(path.c_str(), "a+");
    if (file == nullptr) {
        ReportWriterFailure("Unable to open log file \"" + path + "\"");
        return;
    }
    const FileCloser closer(file);

    const std::string stamp = TimeStamp();
    WritePiece(file, path, stamp.data(), stamp.size());

    char origin[32];
    // Width 4 right-aligns each id: process 812 and thread 9 give "[ 812/   9] ".
    const int originLength = std::snprintf(origin, sizeof origin, "[%4d/%4d] ",
                                           static_cast<int>(Windows::GetCurrentProcessId()),
                                           static_cast<int>(Windows::GetCurrentThreadId()));
    WritePiece(file, path, origin, static_cast<std::size_t>(originLength));

    // Any negative length measures the text up to its terminator.
    const std::size_t count = length < 0 ? std::strlen(text) : static_cast<std::size_t>(length);
    WritePiece(file, path, text, count);
    std::fflush(file);
}

void writeWide(const wchar_t* text, int length) {
    // The unlocked enabled check comes before conversion, so nothing is converted while logging is
    // off.
    if (text == nullptr || !isEnabled()) {
        return;
    }
    const std::string converted = UnicodeToMBStr(text, length);
    write(converted.c_str(), static_cast<int>(converted.size()));
}

bool StartLoggingInDirectory(const std::string& directory, const std::string& name,
                             int maximumKilobytes) {
    if (directory.empty()) {
        ASSERT(!directory.empty());
        return false;
    }
    if (name.empty()) {
        ASSERT(!name.empty());
        return false;
    }
    if (!DirectoryExists(directory.c_str())) {
        TRACE(
            "StartLoggingIfNecessary: Directory [%s] is not accessible -- logging to file is "
            "disabled.\n",
            directory.c_str());
        return false;
    }
    // A directory that already ends in "/" does not get a second one: "logs/" and "logs" both give
    // "logs/app.log".
    const std::string path = directory + (directory.back() == '/' ? "" : "/") + name;
    LogTrace::setLogFile(path);
    LogTrace::setMaximumSize(maximumKilobytes);
    TRACE("%s", LogTrace::kSeparator);
    TRACE("StartLoggingIfNecessary: Logging to file [%s].\n", path.c_str());
    return true;
}

}  // namespace LogTrace
