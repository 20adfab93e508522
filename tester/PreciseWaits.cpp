// The waits of precise timing: the cloud through a long poll on its changes (or, when the
// notify host cannot be used, get_metadata four times a second), the local folder through
// inotify. Each measures on a monotonic clock from the moment its change was complete.
#include <sys/stat.h>

#include <algorithm>

#include "common/Error.h"
#include "common/Files.h"
#include "common/MallocSentry.h"
#include "common/Text.h"
#include "common/Trace.h"
#include "dropbox/Dropbox.h"
#include "dropbox/FolderChanges.h"
#include "tester/DropboxTest.h"
#include "tester/InotifyWatch.h"
#include "tester/RunAbortedError.h"

namespace {

constexpr std::int64_t kTimeLimitUs = std::int64_t{60} * 1000 * 1000;
// Dropbox answers a long poll after 30 to 480 seconds when nothing changes.
constexpr int kLongpollSeconds = 30;
constexpr int kPollIntervalMs = 250;    // at most four checks a second
constexpr int kLocalFallbackMs = 50;    // when inotify cannot watch the folder
constexpr int kInterruptCheckMs = 100;  // how soon a wait sees the interrupt flag
constexpr int kRequestTimeoutSeconds = 30;
// A cursor is taken before the change: a slow answer would delay the change itself.
constexpr int kCursorTimeoutSeconds = 10;
// A long poll answers by its own time-out; one that takes this much longer is a notify host
// that cannot be used.
constexpr int kLongpollSlackSeconds = 10;
// A service that always has more changes is not followed for ever.
constexpr int kMaxChangePages = 1000;

bool Matches(const Dropbox::Change& change, const std::string& pathLower, bool exists,
             const std::string& contentHash) {
    if (change.pathLower != pathLower) {
        return false;
    }
    if (!exists) {
        return change.tag == "deleted";
    }
    return contentHash.empty() ? change.tag == "folder"
                               : change.tag == "file" && change.contentHash == contentHash;
}

}  // namespace

DropboxTest::CloudWatch DropboxTest::startCloudWatch() {
    CloudWatch watch;
    if (_notifyUnusable) {
        return watch;
    }
    try {
        withAccessToken([&](const std::string& token) {
            watch.cursor =
                Dropbox::getLatestCursor(token, "", _interruptFlag, kCursorTimeoutSeconds);
        });
    } catch (const RunAbortedError&) {
        throw;
    } catch (const Brisvane::InterruptedError&) {
        throw;
    } catch (const Brisvane::Error& e) {
        TRACE("DropboxTest::startCloudWatch: No cursor [%s].\n", e.what());
        stopFollowingChanges(e.message());
    }
    return watch;
}

void DropboxTest::stopFollowingChanges(const std::string& reason) {
    // Said once: the later waits check the cloud with get_metadata straight away.
    _notifyUnusable = true;
    addToTranscript("The cloud's changes cannot be followed (" + reason +
                    "); checking the cloud four times a second instead.");
}

void DropboxTest::preciseWaitForCloud(CloudWatch& watch, const std::string& cloudPath, bool exists,
                                      const std::string& contentHash) {
    const std::int64_t deadline = _clock.steadyMicroseconds() + kTimeLimitUs;
    const std::string pathLower = ToLower(cloudPath);
    bool answered = false;  // whether the cloud answered during this wait
    while (!watch.cursor.empty() && !_notifyUnusable) {
        if (isInterrupted()) {
            throw Brisvane::InterruptedError("Interrupted");
        }
        const std::int64_t leftUs = deadline - _clock.steadyMicroseconds();
        if (leftUs <= 0) {
            break;  // the last word goes to a direct look at the cloud
        }
        try {
            // The request ends with the test's time, even when the long poll would not.
            const int requestSeconds = static_cast<int>(std::min<std::int64_t>(
                leftUs / 1000000 + 1, kLongpollSeconds + kLongpollSlackSeconds));
            const Dropbox::LongpollReply reply =
                Dropbox::longpoll(watch.cursor, kLongpollSeconds, requestSeconds, _interruptFlag);
            answered = true;
            bool seen = false;
            bool more = reply.changes;
            for (int page = 0; more && _clock.steadyMicroseconds() < deadline; ++page) {
                if (page == kMaxChangePages) {
                    throw Brisvane::Error("the list of changes does not end");
                }
                Dropbox::ChangePage changes;
                withAccessToken([&](const std::string& token) {
                    changes = Dropbox::listFolderContinue(token, watch.cursor, _interruptFlag,
                                                          kRequestTimeoutSeconds);
                });
                for (const Dropbox::Change& change : changes.changes) {
                    seen = seen || Matches(change, pathLower, exists, contentHash);
                }
                watch.cursor = changes.cursor;
                more = changes.hasMore;
            }
            if (seen) {
                return;
            }
            if (reply.backoffSeconds > 0) {
                const std::int64_t leftSeconds =
                    (deadline - _clock.steadyMicroseconds()) / 1000000 + 1;
                pacedSteps(
                    static_cast<int>(std::min<std::int64_t>(reply.backoffSeconds, leftSeconds)) *
                    2);
            }
        } catch (const RunAbortedError&) {
            throw;
        } catch (const Brisvane::InterruptedError&) {
            throw;
        } catch (const Brisvane::Error& e) {
            if (_clock.steadyMicroseconds() >= deadline) {
                break;
            }
            TRACE("DropboxTest::preciseWaitForCloud: Long poll failed [%s].\n", e.what());
            stopFollowingChanges(e.message());
        }
    }
    pollCloudPrecisely(cloudPath, exists, contentHash, deadline, answered);
}

void DropboxTest::pollCloudPrecisely(const std::string& cloudPath, bool exists,
                                     const std::string& contentHash, std::int64_t deadlineUs,
                                     bool answered) {
    bool seen = answered;  // whether the cloud answered during the wait
    std::string lastTrouble;
    for (;;) {
        if (isInterrupted()) {
            throw Brisvane::InterruptedError("Interrupted");
        }
        const std::int64_t checkedAt = _clock.steadyMicroseconds();
        try {
            Dropbox::Metadata metadata;
            withAccessToken([&](const std::string& token) {
                metadata =
                    Dropbox::getMetadata(token, cloudPath, _interruptFlag, kRequestTimeoutSeconds);
            });
            seen = true;
            const bool wanted =
                exists
                    ? metadata.exists && (contentHash.empty() ? metadata.isFolder
                                                              : metadata.contentHash == contentHash)
                    : !metadata.exists;
            if (wanted) {
                return;
            }
        } catch (const RunAbortedError&) {
            throw;
        } catch (const Brisvane::InterruptedError&) {
            throw;
        } catch (const Brisvane::Error& e) {
            // Said once per distinct trouble: four checks a second would flood the transcript.
            if (e.message() != lastTrouble) {
                addToTranscript("Trouble checking for the item in the cloud: " + e.message());
            }
            lastTrouble = e.message();
        }
        const std::int64_t now = _clock.steadyMicroseconds();
        if (now >= deadlineUs) {
            if (!seen) {
                throw RunAbortedError("The cloud could not be reached during the wait (" +
                                      lastTrouble + ")");
            }
            throw Brisvane::TimeoutError("Timeout");
        }
        const std::int64_t nextUs = checkedAt + std::int64_t{kPollIntervalMs} * 1000;
        if (nextUs > now) {
            _clock.pumpedSleep(static_cast<int>((nextUs - now + 999) / 1000), 50);
        }
    }
}

std::unique_ptr<InotifyWatch> DropboxTest::startLocalWatch(const std::string& folder) {
    try {
        return std::make_unique<InotifyWatch>(folder);
    } catch (const Brisvane::Error& e) {
        TRACE("DropboxTest::startLocalWatch: [%s]; looking every %d ms instead.\n", e.what(),
              kLocalFallbackMs);
        return nullptr;
    }
}

void DropboxTest::preciseWaitForLocal(InotifyWatch* watch, const std::string& localPath,
                                      bool exists, const std::string& content) {
    const std::int64_t deadline = _clock.steadyMicroseconds() + kTimeLimitUs;
    for (;;) {
        if (isInterrupted()) {
            throw Brisvane::InterruptedError("Interrupted");
        }
        if (watch != nullptr) {
            watch->drain();  // the state is read after the events: none is missed
        }
        // Only a regular file under the final name: a FIFO or device there would block the
        // read or never end it.
        struct stat status {};
        const bool regular = ::lstat(localPath.c_str(), &status) == 0 && S_ISREG(status.st_mode);
        if (exists && regular) {
            // Complete under its final name: the bytes that were uploaded, all of them.
            char* bytes = nullptr;
            // One byte more than expected is enough to tell a longer file.
            const std::int32_t length = ReadFileContents(
                localPath.c_str(), &bytes, static_cast<std::int32_t>(content.size()) + 1);
            const MallocSentry owner(bytes);
            const bool complete =
                length == static_cast<std::int32_t>(content.size()) &&
                (length == 0 || content.compare(0, content.size(), bytes, content.size()) == 0);
            if (complete) {
                return;
            }
        } else if (!exists && !FileExists(localPath)) {
            return;
        }
        const std::int64_t leftUs = deadline - _clock.steadyMicroseconds();
        if (leftUs <= 0) {
            throw Brisvane::TimeoutError("Timeout");
        }
        const int sliceMs = static_cast<int>(std::min<std::int64_t>(
            (leftUs + 999) / 1000, watch != nullptr ? kInterruptCheckMs : kLocalFallbackMs));
        if (watch != nullptr) {
            _clock.pumpedWaitReadable(watch->descriptor(), sliceMs);
        } else {
            _clock.pumpedSleep(sliceMs, sliceMs);
        }
    }
}
