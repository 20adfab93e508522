// The five sync tests and the two waits of DropboxTest.
#include <algorithm>
#include <optional>

#include "common/Error.h"
#include "common/FileSentries.h"
#include "common/Files.h"
#include "common/Text.h"
#include "dropbox/ContentHash.h"
#include "dropbox/Dropbox.h"
#include "tester/DropboxTest.h"
#include "tester/InotifyWatch.h"
#include "tester/RunAbortedError.h"

namespace {

// Each wait gives the client about this many seconds before the test fails with a time-out.
constexpr int kTimeLimitSeconds = 60;
// One look at the cloud during a wait; Dropbox answers in well under a second.
constexpr int kCheckTimeoutSeconds = 30;
// A pause between checks is 10 steps of 500 ms, pumped in 50 ms slices: five seconds.
constexpr int kStepsPerPause = 10;
constexpr int kStepMs = 500;
constexpr int kSliceMs = 50;

// A few more tries for failures that say "try again later"; their waits together stay well
// inside a test's minute.
constexpr int kAttempts = 4;
constexpr int kLongestRetryWaitSeconds = 20;

std::string Quoted(const char* name) {
    return std::string("\"") + name + "\"";
}

// A connection that broke or came back empty: worth another try. A time-out is not; it has
// already taken two minutes.
bool IsDroppedConnection(std::int32_t curlCode) {
    // Compared with e.code() in callWithRetries; only errors that are not HttpError reach this
    // test.
    return curlCode == 7 || curlCode == 18 || curlCode == 52 || curlCode == 55 || curlCode == 56;
}

}  // namespace

template <typename Call>
void DropboxTest::callWithRetries(Call call) {
    // Up to kAttempts = 4 calls, with pauses of 1, 2 and 4 seconds between them, each stretched to
    // Retry-After when that is longer; the fourth failure is rethrown. Example: a 429 with
    // Retry-After 3 on the first call waits 3 s, that is 6 steps of 500 ms.
    for (int attempt = 1;; ++attempt) {
        int waitSeconds = 1 << (attempt - 1);  // 1, 2, 4 seconds
        try {
            // attempt is passed on so a call can treat a repeat differently from its first try, as
            // the cloud delete does.
            call(attempt);
            return;
        } catch (const Brisvane::InterruptedError&) {
            // Interrupts and aborted runs are never retried; they are caught ahead of the general
            // handlers.
            throw;
        } catch (const RunAbortedError&) {
            throw;
        } catch (const Dropbox::HttpError& e) {
            // A Retry-After above 20 s gives up at once rather than waiting past a test's minute.
            if (!e.isTransient() || attempt == kAttempts ||
                e.retryAfterSeconds() > kLongestRetryWaitSeconds) {
                throw;
            }
            waitSeconds = std::max(waitSeconds, e.retryAfterSeconds());
            addToTranscript("Trouble reaching the cloud: " + e.message() + "; trying again in " +
                            std::to_string(waitSeconds) + " seconds.");
        } catch (const Brisvane::Error& e) {
            // Non-HTTP errors are retried only for the listed connection codes; a failure on the
            // fourth try is rethrown either way.
            if (!IsDroppedConnection(e.code()) || attempt == kAttempts) {
                throw;
            }
            addToTranscript("Trouble reaching the cloud: " + e.message() + "; trying again in " +
                            std::to_string(waitSeconds) + " seconds.");
        }
        // Seconds turned into 500 ms steps; an interrupt during this pause throws InterruptedError
        // out of the loop.
        pacedSteps(waitSeconds * 2);
    }
}

void DropboxTest::pauseBetweenChecks() {
    pacedSteps(kStepsPerPause);
}

void DropboxTest::pacedSteps(int steps) {
    // Each step ends at start + n x 500 ms rather than 500 ms after the previous one, so the
    // time spent pumping messages and waking up is taken out of the next step instead of
    // adding up over a run. A step never sleeps longer than 500 ms, even when the wall clock
    // is set back.
    const std::int64_t start = _clock.nowMilliseconds();
    for (int step = 1; step <= steps; ++step) {
        // Checked before each step, so an interrupt is seen within about one step.
        if (isInterrupted()) {
            throw Brisvane::InterruptedError("Interrupted");
        }
        const std::int64_t left = start + std::int64_t{step} * kStepMs - _clock.nowMilliseconds();
        if (left > 0) {
            _clock.pumpedSleep(static_cast<int>(std::min<std::int64_t>(left, kStepMs)), kSliceMs);
        }
    }
}

bool DropboxTest::waitForLocalItem(const std::string& localPath, bool exists) {
    // Deadline in whole seconds. With the first look after a 5 s pause and then every 5 s, looks
    // fall near 5, 10, ... 60 s, and the one near 65 s is the last before the time-out.
    const std::int64_t deadline = _clock.nowMilliseconds() / 1000 + kTimeLimitSeconds;
    pauseBetweenChecks();
    for (;;) {
        if (isInterrupted()) {
            throw Brisvane::InterruptedError("Interrupted");
        }
        if (FileExists(localPath) == exists) {
            return exists;
        }
        if (_clock.nowMilliseconds() / 1000 > deadline) {
            throw Brisvane::TimeoutError("Timeout");
        }
        pauseBetweenChecks();
    }
}

bool DropboxTest::waitForCloudItem(const std::string& cloudPath, bool exists) {
    const std::int64_t deadline = _clock.nowMilliseconds() / 1000 + kTimeLimitSeconds;
    // Whether any check got an answer: a client can only be judged on a cloud that was seen.
    bool seen = false;
    std::string lastTrouble;
    pauseBetweenChecks();
    for (;;) {
        if (isInterrupted()) {
            throw Brisvane::InterruptedError("Interrupted");
        }
        try {
            bool found = false;
            withAccessToken([&](const std::string& token) {
                // Each look has its own 30 s limit and the interrupt flag; a refused token goes
                // through withAccessToken's single refresh.
                found = Dropbox::pathExists(token, cloudPath, _interruptFlag, kCheckTimeoutSeconds);
            });
            seen = true;
            if (found == exists) {
                return exists;
            }
        } catch (const Brisvane::InterruptedError&) {
            throw;
        } catch (const RunAbortedError&) {
            throw;
        } catch (const Brisvane::Error& e) {
            // A failed look is noted and the wait goes on; only the last message is kept, for the
            // abort below.
            lastTrouble = e.message();
            addToTranscript("Trouble checking for the item in the cloud: " + e.message());
        }
        if (_clock.nowMilliseconds() / 1000 > deadline) {
            // Without a single answer the client cannot be judged, so the run ends instead of this
            // test failing.
            if (!seen) {
                throw RunAbortedError("The cloud could not be reached during the wait (" +
                                      lastTrouble + ")");
            }
            // Becomes the Failed outcome in waitAndConclude.
            throw Brisvane::TimeoutError("Timeout");
        }
        pauseBetweenChecks();
    }
}

template <typename Call>
std::optional<Outcome> DropboxTest::changeTheCloud(const char* name, const char* trouble,
                                                   Call call) {
    try {
        // Returns nullopt only when the change was made; a RunAbortedError still ends the run.
        callWithRetries(call);
    } catch (const RunAbortedError&) {
        throw;
    } catch (const Brisvane::InterruptedError&) {
        addToTranscript("The " + Quoted(name) + " test was interrupted.");
        return Outcome::NotJudged;
    } catch (const Brisvane::Error& e) {
        // Sets _inconclusiveReason, which runFiveTests copies into _problem only for the folder
        // test.
        inconclusive(name, std::string(trouble) + ": " + e.message());
        return Outcome::NotJudged;
    }
    return std::nullopt;
}

template <typename Wait>
Outcome DropboxTest::waitAndConclude(const char* name, const std::string& successLine, Wait wait) {
    // Both clocks start here, after the caller made its change, so the span is the client's time.
    const EngineTimer timer(_clock);
    const std::int64_t startUs = _clock.steadyMicroseconds();
    // Read as the wait ends, before any transcript line is written.
    auto waited = [&] {
        // _lastWaitSeconds is what record() reports for this test in precise timing.
        _lastWaitSeconds = _precise
                               ? static_cast<double>(_clock.steadyMicroseconds() - startUs) / 1e6
                               : timer.elapsed();
        return _lastWaitSeconds;
    };
    try {
        wait();
    } catch (const RunAbortedError&) {
        throw;
    } catch (const Brisvane::InterruptedError&) {
        addToTranscript("The " + Quoted(name) + " test was interrupted.");
        // No time is taken on an interrupt; record() neither times nor reports an interrupted
        // test.
        return Outcome::NotJudged;
    } catch (const Brisvane::Error& e) {
        // A failed wait is timed too, so precise timing reports how long the client was given.
        waited();
        addToTranscript("The " + Quoted(name) + " test failed: " + e.message() + ".");
        return Outcome::Failed;
    }
    const double seconds = waited();
    addToTranscript(successLine);
    addToTranscript("The " + Quoted(name) + " test completed successfully in " +
                    durationText(seconds) + " seconds.");
    return Outcome::Passed;
}

Outcome DropboxTest::concludeCloudWait(const char* name, const std::string& successLine,
                                       CloudWatch& watch, const std::string& cloudPath, bool exists,
                                       const std::string& contentHash) {
    return waitAndConclude(name, successLine, [&] {
        if (_precise) {
            preciseWaitForCloud(watch, cloudPath, exists, contentHash);
        } else {
            waitForCloudItem(cloudPath, exists);
        }
    });
}

Outcome DropboxTest::concludeLocalWait(const char* name, const std::string& successLine,
                                       InotifyWatch* watch, const std::string& localPath,
                                       bool exists, const std::string& content) {
    return waitAndConclude(name, successLine, [&] {
        if (_precise) {
            preciseWaitForLocal(watch, localPath, exists, content);
        } else {
            waitForLocalItem(localPath, exists);
        }
    });
}

void DropboxTest::inconclusive(const char* name, const std::string& line) {
    // Kept for runFiveTests, which names it as the run's problem when the folder test is the one
    // left inconclusive.
    _inconclusiveReason = line;
    addToTranscript(line);
    addToTranscript("The " + Quoted(name) + " test was inconclusive.");
}

Outcome DropboxTest::testUploadFolder(std::string& localTestFolder, std::string& cloudTestFolder,
                                      const std::string& testFolderName) {
    const char* const name = TestName(SyncTest::UploadFolder);
    addToTranscript("Running the " + Quoted(name) + " test.");
    localTestFolder = _dropboxFolder + "/Apps/" + _appFolderName + "/" + testFolderName;
    addToTranscript("Creating Dropbox folder \"" + localTestFolder + "\" for testing...");
    // In precise timing the cloud watch is taken before the folder exists, so the change itself
    // falls after the cursor.
    CloudWatch watch;
    if (_precise) {
        watch = startCloudWatch();
    }
    try {
        // localTestFolder is already set but cloudTestFolder is not: a failure here leaves no
        // cloud folder for removeCloudTestFolder to look for.
        CreateDirectoryIfNecessary(localTestFolder);
    } catch (const Brisvane::Error& e) {
        inconclusive(name, "Unable to create the folder for testing: " + e.message());
        return Outcome::NotJudged;
    }
    addToTranscript("The folder has been created.");
    // Cloud paths are relative to the app folder, so this is "/" and the test folder's name.
    cloudTestFolder = "/" + testFolderName;
    addToTranscript("Waiting for Dropbox to upload the folder to \"" +
                    cloudDisplayPath(cloudTestFolder) + "\"...");
    return concludeCloudWait(name, "Dropbox has uploaded the folder to the cloud.", watch,
                             cloudTestFolder, true, "");
}

Outcome DropboxTest::testUploadFile(std::string& localFile, std::string& cloudFile,
                                    const std::string& localTestFolder,
                                    const std::string& cloudTestFolder) {
    const char* const name = TestName(SyncTest::UploadFile);
    addToTranscript("Running the " + Quoted(name) + " test.");
    localFile = localTestFolder + "/new-local-file.txt";
    addToTranscript("Creating file \"" + localFile + "\"...");
    // The file's content is the current local time; the cloud copy must match its content hash.
    const std::string now = localTime();
    CloudWatch watch;
    if (_precise) {
        watch = startCloudWatch();
    }
    try {
        WriteToFile(localFile.c_str(), now.data(), now.size(), false, false);
    } catch (const Brisvane::Error& e) {
        inconclusive(name, "Unable to create the file: " + e.message());
        return Outcome::NotJudged;
    }
    addToTranscript("The file has been created.");
    cloudFile = cloudTestFolder + "/new-local-file.txt";
    addToTranscript("Waiting for Dropbox to upload the file to \"" + cloudDisplayPath(cloudFile) +
                    "\"...");
    return concludeCloudWait(name, "Dropbox has uploaded the file to the cloud.", watch, cloudFile,
                             true, Dropbox::ContentHash(now));
}

Outcome DropboxTest::testDownloadFile(std::string& localFile, std::string& cloudFile,
                                      const std::string& localTestFolder,
                                      const std::string& cloudTestFolder) {
    const char* const name = TestName(SyncTest::DownloadFile);
    addToTranscript("Running the " + Quoted(name) + " test.");
    // A new file in the temporary folder, uploaded and then removed when removeTemporary leaves
    // its scope.
    const std::string temporary = MakeUniqueFileName("velmora_temp_", "", ".txt");
    addToTranscript("Creating temporary file \"" + temporary + "\"...");
    const std::string now = localTime();
    try {
        // The temporary folder may be shared: never write through a file someone prepared.
        WriteNewFile(temporary.c_str(), now.data(), now.size());
    } catch (const Brisvane::Error& e) {
        inconclusive(name, "Unable to create the file: " + e.message());
        return Outcome::NotJudged;
    }
    addToTranscript("The temporary file has been created.");
    // The local watch starts before the upload, so the arrival of the download falls after the
    // watch begins.
    const std::unique_ptr<InotifyWatch> localWatch =
        _precise ? startLocalWatch(localTestFolder) : nullptr;
    {
        // The temporary file goes when this block ends, before the wait for the download, whether
        // or not the upload succeeded.
        const RemoveFileSentry removeTemporary(temporary, true);
        cloudFile = cloudTestFolder + "/new-cloud-file.txt";
        addToTranscript("Uploading the temporary file to \"" + cloudDisplayPath(cloudFile) +
                        "\"...");
        if (const std::optional<Outcome> ended =
                changeTheCloud(name, "Trouble uploading the file to the cloud", [&](int) {
                    withAccessToken([&](const std::string& token) {
                        Dropbox::uploadFile(token, temporary, cloudFile, _interruptFlag);
                    });
                })) {
            return *ended;
        }
        addToTranscript("The file has been uploaded to the cloud.");
    }
    // The wait looks for the same name in the local test folder, with content equal to now.
    localFile = localTestFolder + "/new-cloud-file.txt";
    addToTranscript("Waiting for Dropbox to download the file to \"" + localFile + "\"...");
    return concludeLocalWait(name, "Dropbox has downloaded the file to this computer.",
                             localWatch.get(), localFile, true, now);
}

Outcome DropboxTest::testDeleteCloudFile(const std::string& localFile,
                                         const std::string& cloudFile) {
    const char* const name = TestName(SyncTest::DeleteCloudFile);
    addToTranscript("Running the " + Quoted(name) + " test.");
    addToTranscript("Deleting file \"" + cloudDisplayPath(cloudFile) + "\" from the cloud...");
    const std::unique_ptr<InotifyWatch> localWatch =
        _precise ? startLocalWatch(localFile.substr(0, localFile.rfind('/'))) : nullptr;
    if (const std::optional<Outcome> ended =
            changeTheCloud(name, "Trouble deleting the file from the cloud", [&](int attempt) {
                try {
                    withAccessToken([&](const std::string& token) {
                        Dropbox::deletePath(token, cloudFile, _interruptFlag);
                    });
                } catch (const Dropbox::HttpError& e) {
                    // An earlier try may have deleted it before its answer was lost.
                    if (attempt == 1 || e.message().rfind("path_lookup/not_found/", 0) != 0) {
                        throw;
                    }
                }
            })) {
        return *ended;
    }
    addToTranscript("The file has been deleted from the cloud.");
    addToTranscript("Waiting for Dropbox to delete the file from \"" + localFile + "\"...");
    // With exists false the wait ends when the local file is gone; no content is checked.
    return concludeLocalWait(name, "Dropbox has deleted the file from this computer.",
                             localWatch.get(), localFile, false, "");
}

Outcome DropboxTest::testDeleteLocalFile(const std::string& localFile,
                                         const std::string& cloudFile) {
    const char* const name = TestName(SyncTest::DeleteLocalFile);
    addToTranscript("Running the " + Quoted(name) + " test.");
    addToTranscript("Deleting file \"" + localFile + "\" from this computer...");
    CloudWatch watch;
    if (_precise) {
        watch = startCloudWatch();
    }
    try {
        // The cloud watch was taken before this removal, so precise timing sees the deletion.
        RemoveFile(localFile.c_str());
    } catch (const Brisvane::Error& e) {
        inconclusive(name, "Trouble deleting the file from this computer: " + e.message());
        return Outcome::NotJudged;
    }
    addToTranscript("The file has been deleted from this computer.");
    addToTranscript("Waiting for Dropbox to delete the file from \"" + cloudDisplayPath(cloudFile) +
                    "\"...");
    return concludeCloudWait(name, "Dropbox has deleted the file from the cloud.", watch, cloudFile,
                             false, "");
}
