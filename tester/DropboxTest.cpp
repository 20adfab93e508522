/*
 * Runs one test of the Dropbox desktop client against a local Dropbox folder. run() names a fresh
 * test folder. runTests() takes the folder lock and may first clear out earlier runs' folders.
 * runFiveTests() chains the five tests so that each delete test runs only after the upload or
 * download that made its file, and run() then removes the test folder locally and in the cloud.
 * Cloud requests in these methods go through withAccessToken, which can swap in a refreshed token
 * once per run. Results and transcript lines leave only through the three signals, and the
 * interrupt flag, set from another thread, is polled between steps.
 */
#include "tester/DropboxTest.h"

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <random>
#include <set>

#include "common/Error.h"
#include "common/Files.h"
#include "common/FolderListing.h"
#include "common/Text.h"
#include "common/Trace.h"
#include "dropbox/Dropbox.h"
#include "tester/RunAbortedError.h"

namespace {

// How long a run waits for another run on the same Dropbox folder to end.
constexpr int kLockWaitMs = 10000;
// Requests that tidy up: a few seconds each, or one second once the run was interrupted, so
// an interrupted run ends within a few seconds whatever the server does.
constexpr int kTidyTimeoutSeconds = 20;
constexpr int kInterruptedTidyTimeoutSeconds = 1;
// All the requests that remove earlier runs' folders, together.
constexpr int kStaleRemovalBudgetMs = 30000;

// Four lower-case letters or digits: two runs started in the same second get different
// test folders.
std::string RandomRunId() {
    static const char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    // std::random_device is drawn from directly for each of the four characters; with 36 choices
    // each there are 36^4 = 1,679,616 possible ids.
    std::random_device device;
    // sizeof kAlphabet counts the terminating null, so the 36 characters take indices 0 to sizeof
    // - 2 = 35 and the null is never picked.
    std::uniform_int_distribution<int> pick(0, static_cast<int>(sizeof kAlphabet) - 2);
    std::string id(4, ' ');
    for (char& c : id) {
        c = kAlphabet[pick(device)];
    }
    return id;
}

// Folder names carry their run's time, so older runs sort first.
bool IsStaleTestFolder(const std::string& name, const std::string& currentName) {
    // rfind at position 0 only tests the prefix. The comparison is plain byte order on the whole
    // name, run id included, so a folder from the same second whose id sorts lower also counts as
    // older.
    return name.rfind("Test_", 0) == 0 && name < currentName;
}

// The test folders of earlier runs in the local app folder (true: held locally).
std::map<std::string, bool> LocalStaleFolders(const std::string& appFolder,
                                              const std::string& currentName) {
    std::map<std::string, bool> stale;
    std::error_code error;
    // With the error_code overload, a missing or unreadable app folder yields no entries instead
    // of throwing, and only the cloud listing can then add folders.
    for (const auto& entry : std::filesystem::directory_iterator(appFolder, error)) {
        const std::string name = entry.path().filename().string();
        // is_directory follows links, so the is_symlink test is what keeps a link to a folder
        // elsewhere out of the list, and so out of remove_all later.
        if (IsStaleTestFolder(name, currentName) && entry.is_directory(error) &&
            !entry.is_symlink(error)) {
            stale[name] = true;
        }
    }
    return stale;
}

}  // namespace

// The budget starts when it is built, so the local scan in removeStaleTestFolders is not charged
// to it, but the cloud listing and every removal are.
DropboxTest::StaleRemovalBudget::StaleRemovalBudget(EngineClock& clock)
    : _clock(clock), _endMs(clock.nowMilliseconds() + kStaleRemovalBudgetMs) {}

int DropboxTest::StaleRemovalBudget::secondsLeft() const {
    const std::int64_t left = _endMs - _clock.nowMilliseconds();
    // Rounds up to whole seconds and caps at one request's limit: 1500 ms left gives 2, 25000 ms
    // gives 20, and 0 or less gives 0, which callers read as spent.
    return left <= 0
               ? 0
               : static_cast<int>(std::min<std::int64_t>((left + 999) / 1000, kTidyTimeoutSeconds));
}

// _realClock is declared before _clock, so with a null clock _clock is bound to a member that is
// already constructed.
DropboxTest::DropboxTest(const std::string& dropboxFolder, const std::string& accessToken,
                         EngineClock* clock)
    : _dropboxFolder(dropboxFolder),
      _appFolderName("Velmora"),
      _accessToken(std::string(accessToken)),
      _clock(clock != nullptr ? *clock : _realClock) {
    // Only asserted here; prepare() checks the folder on disk and the token again at the start of
    // each run.
    ASSERT(!_dropboxFolder.empty());
    ASSERT(!_accessToken.empty());
    ASSERT(!_appFolderName.empty());
}

DropboxTest::~DropboxTest() = default;

std::string DropboxTest::localTime() {
    // Whole seconds of the engine clock, so a test clock also sets the folder name and every
    // transcript stamp.
    return GetNumericDateAndTimeString(_clock.nowMilliseconds() / 1000);
}

// Resets _problem here and the transcript and results in prepare(), so each call reports a single
// run.
void DropboxTest::run(const std::atomic<bool>* interruptFlag) {
    _interruptFlag = interruptFlag;
    _problem.clear();
    // The name is "Test_" and the local time, with characters unfit for a file name turned to '-'
    // and spaces to '_'; this is the text IsStaleTestFolder compares.
    std::string name = "Test_" + MakeValidFileName(localTime(), '-');
    ReplaceAll(name, " ", "_");
    // The time alone is not unique: runs started in the same second would share a folder.
    name += "_" + (_runId.empty() ? RandomRunId() : _runId);
    _testFolderName = name;

    std::string localTestFolder;
    std::string cloudTestFolder;
    // Two clocks: the steady microsecond count for precise timing, the engine timer otherwise;
    // only one of them is read once runTests returns.
    const std::int64_t startUs = _clock.steadyMicroseconds();
    const EngineTimer timer(_clock);
    const bool carriedOut = runTests(localTestFolder, cloudTestFolder, name);
    const double seconds = _precise
                               ? static_cast<double>(_clock.steadyMicroseconds() - startUs) / 1e6
                               : timer.elapsed();
    // carriedOut is true once the test folder was created and its upload passed, even when a later
    // test or an interrupt cut the run short, so the folder is removed in all those cases.
    if (carriedOut) {
        // An interrupted run did not complete its tests; it still tidies up.
        if (!isInterrupted()) {
            addToTranscript("Tests completed in " + durationText(seconds) + " seconds.");
        }
        addToTranscript("Removing the test folder...");
        // A removal failure is only noted: the results already recorded stand and the run still
        // ends with the Done line.
        try {
            removeTestFolder(localTestFolder, cloudTestFolder);
            addToTranscript("The test folder has been removed.");
        } catch (const Brisvane::Error& e) {
            addToTranscript("Trouble removing the test folder: " + e.message() + ".");
        }
    } else {
        // A failed folder upload leaves _problem empty, since its result tells it; an interrupt
        // with no other problem is named here.
        if (_problem.empty() && isInterrupted()) {
            _problem = "Interrupted";
        }
        addToTranscript("Unable to run tests.");
        runFailed.emit();
    }
    // Reached on every path, including a run whose lock was never taken.
    _folderLock.unlock();
    addToTranscript("===== Done =====");
}

bool DropboxTest::runTests(std::string& localTestFolder, std::string& cloudTestFolder,
                           const std::string& testFolderName) {
    try {
        prepare();
        lockDropboxFolder();
    } catch (const Brisvane::InterruptedError&) {
        addToTranscript("Interrupted.");
        return false;
    } catch (const Brisvane::Error& e) {
        _problem = e.message();
        addToTranscript("Unable to initialize the test: " + e.message());
        return false;
    }
    if (noteInterrupt()) {
        return false;
    }
    try {
        // Done only while the folder lock is held, so no other run holding that lock is using one
        // of the older folders at the time.
        if (_removeStaleTestFolders) {
            removeStaleTestFolders(testFolderName);
            if (noteInterrupt()) {
                return false;
            }
        }
        return runFiveTests(localTestFolder, cloudTestFolder, testFolderName);
    } catch (const RunAbortedError& e) {
        // Not the client's doing: the test under way gets no result.
        _problem = e.message();
        addToTranscript(e.message() + ".");
        return false;
    }
}

bool DropboxTest::runFiveTests(std::string& localTestFolder, std::string& cloudTestFolder,
                               const std::string& testFolderName) {
    // One timer, restarted before each test; in precise timing record() reports the wait time
    // instead for judged tests.
    EngineTimer timer(_clock);
    const Outcome folderOutcome =
        record(SyncTest::UploadFolder,
               testUploadFolder(localTestFolder, cloudTestFolder, testFolderName), timer);
    if (folderOutcome != Outcome::Passed) {
        // A failed upload is the client's doing; an inconclusive one names its cause.
        if (folderOutcome == Outcome::NotJudged && !isInterrupted()) {
            _problem = _inconclusiveReason;
        }
        return false;
    }
    // From here on the run returns true even when interrupted, so run() removes the test folder
    // that now exists locally and in the cloud.
    if (noteInterrupt()) {
        return true;
    }
    std::string uploadedLocal;
    std::string uploadedCloud;
    timer.restart();
    const Outcome uploaded = record(
        SyncTest::UploadFile,
        testUploadFile(uploadedLocal, uploadedCloud, localTestFolder, cloudTestFolder), timer);
    if (noteInterrupt()) {
        return true;
    }
    // Only a file that reached the cloud can be deleted there; otherwise skip() records a
    // NotJudged result with zero seconds in its place.
    if (uploaded == Outcome::Passed) {
        timer.restart();
        record(SyncTest::DeleteCloudFile, testDeleteCloudFile(uploadedLocal, uploadedCloud), timer);
    } else {
        skip(SyncTest::DeleteCloudFile, std::string("Since no file could be uploaded, the \"") +
                                            TestName(SyncTest::DeleteCloudFile) +
                                            "\" test cannot be run.");
    }
    if (noteInterrupt()) {
        return true;
    }
    std::string downloadedLocal;
    std::string downloadedCloud;
    timer.restart();
    const Outcome downloaded =
        record(SyncTest::DownloadFile,
               testDownloadFile(downloadedLocal, downloadedCloud, localTestFolder, cloudTestFolder),
               timer);
    if (noteInterrupt()) {
        return true;
    }
    // The local delete needs the downloaded file on this computer; a failed or inconclusive
    // download skips it the same way.
    if (downloaded == Outcome::Passed) {
        timer.restart();
        record(SyncTest::DeleteLocalFile, testDeleteLocalFile(downloadedLocal, downloadedCloud),
               timer);
    } else {
        skip(SyncTest::DeleteLocalFile,
             "Since no file could be downloaded, the file-delete test cannot be run.");
    }
    return true;
}

// Judged outcomes in precise timing take _lastWaitSeconds, which waitAndConclude set as the wait
// ended; a NotJudged test finished no wait, so the timer's span is used, and so is it for every
// test without precise timing.
Outcome DropboxTest::record(SyncTest test, Outcome outcome, const EngineTimer& timer) {
    // Precise timing reports the client's time: the wait, from the completed change.
    const double seconds =
        _precise && outcome != Outcome::NotJudged ? _lastWaitSeconds : timer.elapsed();
    // After an interrupt nothing more is recorded, so the results stop at the last test that ended
    // before it.
    if (!isInterrupted()) {
        addResult(TestName(test), outcome, seconds);
    }
    return outcome;
}

void DropboxTest::skip(SyncTest test, const std::string& why) {
    addToTranscript(why);
    addResult(TestName(test), Outcome::NotJudged, 0.0);
}

bool DropboxTest::noteInterrupt() {
    if (isInterrupted()) {
        addToTranscript("Interrupted.");
        return true;
    }
    return false;
}

void DropboxTest::prepare() {
    _transcript.clear();
    _results.clear();
    addToTranscript("===== Started =====");
    // The Dropbox folder must exist as a directory; otherwise the run ends before the lock and
    // _problem carries this message.
    if (!DirectoryExists(_dropboxFolder.c_str())) {
        throw Brisvane::Error("Unable to access the Dropbox folder");
    }
    if (_accessToken.empty()) {
        throw Brisvane::Error("No Dropbox access token");
    }
}

void DropboxTest::lockDropboxFolder() {
    // Tries every 500 ms of engine time: with kLockWaitMs at 10000 that is 21 tries and 20 sleeps,
    // about ten seconds, before giving up.
    for (int waited = 0;; waited += 500) {
        if (_folderLock.tryLock(_dropboxFolder)) {
            return;
        }
        if (waited == 0) {
            addToTranscript("Waiting for another run on this Dropbox folder to end...");
        }
        // The time-out is tested before the interrupt, so on the last try an interrupted run still
        // ends with the time-out message.
        if (waited >= kLockWaitMs) {
            throw Brisvane::Error(
                "Another run is testing this Dropbox folder; try again when it has ended");
        }
        if (isInterrupted()) {
            throw Brisvane::InterruptedError("Interrupted");
        }
        _clock.pumpedSleep(500, 50);
    }
}

// call may run twice, once with the old token and once with the fresh one, so it must be able to
// be repeated after a refused attempt.
void DropboxTest::withAccessToken(const std::function<void(const std::string&)>& call) {
    try {
        call(_accessToken.reveal());
        return;
    } catch (const Dropbox::HttpError& e) {
        // Only errors that accessTokenRefusal names lead to a refresh; any other HTTP error, and
        // every non-HTTP exception, passes straight out.
        const std::string refusal = e.accessTokenRefusal();
        if (refusal.empty()) {
            throw;
        }
        if (!_refreshAccessToken) {
            throw RunAbortedError("Dropbox refused the access token (" + refusal + ")");
        }
        TRACE("DropboxTest::withAccessToken: Refreshing the refused token [%s].\n",
              refusal.c_str());
        std::string fresh = _refreshAccessToken();
        _refreshAccessToken = nullptr;  // once per run: a fresh token that fails is final
        if (fresh.empty()) {
            throw RunAbortedError("Dropbox refused the access token (" + refusal +
                                  ") and no fresh one could be had");
        }
        // The fresh token replaces the old one for the rest of this object's life, later runs
        // included, while the refresher stays cleared until setAccessTokenRefresher is called
        // again.
        _accessToken = SecretText(std::move(fresh));
        addToTranscript("The access token has been refreshed.");
    }
    // Reached only after a refresh; a second refusal here is final.
    try {
        call(_accessToken.reveal());
    } catch (const Dropbox::HttpError& e) {
        const std::string refusal = e.accessTokenRefusal();
        if (!refusal.empty()) {
            throw RunAbortedError("Dropbox refused the refreshed access token (" + refusal + ")");
        }
        throw;
    }
}

bool DropboxTest::isInterrupted() {
    // A null flag, as before run() first stores one, means never interrupted.
    return _interruptFlag != nullptr && _interruptFlag->load();
}

void DropboxTest::addToTranscript(const std::string& line) {
    TRACE("%s", line.c_str());
    // Each line is stamped with the local time in brackets; a line that already ends in a newline
    // gets no second one.
    _transcript += "[" + localTime() + "] " + line;
    if (_transcript.empty() || _transcript.back() != '\n') {
        _transcript += '\n';
        TRACE("\n");
    }
    // Emitted once per line, so listeners see the transcript grow line by line.
    transcriptChanged.emit();
}

void DropboxTest::addResult(const std::string& name, Outcome outcome, double seconds) {
    // resultAdded gets a reference to the stored element, valid only until _results grows or is
    // cleared.
    _results.push_back({name, outcome, seconds});
    resultAdded.emit(_results.back());
}

std::string DropboxTest::durationText(double seconds) const {
    return FormatDouble(seconds, _precise ? 3 : 2);
}

// Cloud paths here are relative to the app folder; for display they are put under /Apps/Velmora,
// so "/Test_x" shows as "/Apps/Velmora/Test_x".
std::string DropboxTest::cloudDisplayPath(const std::string& cloudPath) {
    return "/Apps/" + _appFolderName + cloudPath;
}

void DropboxTest::removeTestFolder(const std::string& localTestFolder,
                                   const std::string& cloudTestFolder) {
    if (DirectoryExists(localTestFolder.c_str())) {
        // Files are unlinked one by one and then the folder goes with rmdir, which fails, and so
        // throws, if anything is left in it.
        const std::vector<std::string> fileNames = Windows::ListFolder(localTestFolder);
        for (std::size_t i = 0; i < fileNames.size(); ++i) {
            VERIFY(unlink(fileNames[i].c_str()) != -1);
        }
        if (::rmdir(localTestFolder.c_str()) != 0) {
            throw Brisvane::Error("Failed to remove the folder");
        }
    }
    // Give the client a moment to carry the deletion to the cloud; an interrupted run has
    // only a few seconds to end in, and a precise one is meant to take a few seconds.
    const bool interrupted = isInterrupted();
    // 1 s when interrupted, 0.5 s in precise timing and 2 s otherwise, pumped in 50 ms slices.
    _clock.pumpedSleep(interrupted ? 1000 : _precise ? 500 : 2000, 50);
    try {
        removeCloudTestFolder(cloudTestFolder,
                              interrupted ? kInterruptedTidyTimeoutSeconds : kTidyTimeoutSeconds);
    } catch (const Brisvane::Error& e) {
        // The cloud error is wrapped with the display path, which run() then writes into the
        // transcript.
        throw Brisvane::Error("\"" + cloudDisplayPath(cloudTestFolder) +
                              "\" is still in the cloud (" + e.message() + ")");
    }
}

void DropboxTest::removeCloudTestFolder(const std::string& cloudTestFolder, int timeoutSeconds) {
    // Empty when the folder test failed before the local folder existed, so there is nothing to
    // look for.
    if (cloudTestFolder.empty()) {
        return;
    }
    // Not cut short by the interrupt flag: an interrupted run still tidies up, within the
    // time-out it is given.
    try {
        bool exists = false;
        // Looked up first, so a folder the client already removed costs no delete request.
        withAccessToken([&](const std::string& token) {
            exists = Dropbox::pathExists(token, cloudTestFolder, nullptr, timeoutSeconds);
        });
        if (exists) {
            withAccessToken([&](const std::string& token) {
                Dropbox::deletePath(token, cloudTestFolder, nullptr, timeoutSeconds);
            });
        }
    } catch (const RunAbortedError&) {
        throw;
    } catch (const Brisvane::Error& e) {
        // Gone in between: the client carried the removal over after all.
        if (e.message().rfind("path_lookup/not_found/", 0) != 0) {
            throw;
        }
    }
}

void DropboxTest::removeStaleTestFolders(const std::string& currentName) {
    // The same app folder that testUploadFolder builds its test folder under.
    const std::string appFolder = _dropboxFolder + "/Apps/" + _appFolderName;
    // Local folders go in first, so for a name held both here and in the cloud the map keeps true
    // and the local spelling.
    StaleFolders stale = LocalStaleFolders(appFolder, currentName);
    const StaleRemovalBudget budget(_clock);
    if (!addCloudStaleFolders(stale, currentName, budget)) {
        return;
    }
    // std::map walks names in order, which by the time in each name is oldest first, so a spent
    // budget leaves the newest folders.
    for (const auto& [name, local] : stale) {
        if (budget.secondsLeft() == 0) {
            addToTranscript("The other test folders of earlier runs are left for a later run.");
            break;
        }
        // A local folder is shown by its path on this computer, a cloud-only one by its path under
        // /Apps.
        const std::string shown = local ? appFolder + "/" + name : cloudDisplayPath("/" + name);
        addToTranscript("Removing the test folder \"" + shown + "\" left by an earlier run...");
        try {
            if (local) {
                std::error_code error;
                // Removed locally, then in the cloud as well, since the client may not yet have
                // carried the local removal over.
                std::filesystem::remove_all(appFolder + "/" + name, error);
                if (error) {
                    throw Brisvane::Error(error.message());
                }
            }
            removeCloudTestFolder("/" + name, budget.secondsLeft());
        } catch (const RunAbortedError&) {
            throw;
        } catch (const Brisvane::Error& e) {
            // One folder's trouble is noted and the loop goes on with the next.
            addToTranscript("Trouble removing the test folder: " + e.message() + ".");
        }
    }
}

bool DropboxTest::addCloudStaleFolders(StaleFolders& stale, const std::string& currentName,
                                       const StaleRemovalBudget& budget) {
    // The cloud may hold test folders that never reached this computer (a paused or broken
    // client). One whose name differs from a local one only in letter case is the same
    // folder: Dropbox's lookups ignore case.
    std::set<std::string> localLower;
    // Lower-cased local names: a cloud name matching one of them is already in the map under the
    // local spelling.
    for (const auto& entry : stale) {
        localLower.insert(ToLower(entry.first));
    }
    try {
        std::vector<Dropbox::FolderEntry> entries;
        withAccessToken([&](const std::string& token) {
            // Lists the app folder's root; the interrupt flag can end the listing with
            // InterruptedError, and its time counts against the budget.
            entries = Dropbox::listFolder(token, "", _interruptFlag, 0, budget.secondsLeft());
        });
        for (const Dropbox::FolderEntry& entry : entries) {
            // A name with JSON escapes is not one of ours, which are plain ASCII.
            if (entry.isFolder && IsStaleTestFolder(entry.name, currentName) &&
                entry.name.find('\\') == std::string::npos &&
                localLower.count(ToLower(entry.name)) == 0) {
                // emplace never overwrites, so an exact name already there keeps its true.
                stale.emplace(entry.name, false);
            }
        }
    } catch (const Brisvane::InterruptedError&) {
        // An interrupt during the listing stops the clearing before any folder is removed.
        return false;
    } catch (const RunAbortedError&) {
        throw;
    } catch (const Brisvane::Error& e) {
        // Other listing trouble is only noted; the local stale folders are still removed.
        addToTranscript("Trouble looking for test folders in the cloud: " + e.message() + ".");
    }
    return true;
}
