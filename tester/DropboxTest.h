// One run of the five sync tests: makes a fresh test folder in the app folder, checks that
// the Dropbox desktop client carries each change across, records the results and a
// time-stamped transcript, and reports both only through its signals.
#pragma once

#include <sigc++/signal.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/SecretText.h"
#include "tester/EngineClock.h"
#include "tester/FolderLock.h"
#include "tester/TestCatalogue.h"
#include "tester/TestResult.h"

class InotifyWatch;

class DropboxTest {
  public:
    // clock: the engine's time and pumped sleep; the real ones when null.
    DropboxTest(const std::string& dropboxFolder, const std::string& accessToken,
                EngineClock* clock = nullptr);
    virtual ~DropboxTest();
    DropboxTest(const DropboxTest&) = delete;
    DropboxTest& operator=(const DropboxTest&) = delete;

    virtual void prepare();
    virtual bool isInterrupted();
    virtual void addToTranscript(const std::string& line);
    virtual void addResult(const std::string& name, Outcome outcome, double seconds);
    virtual std::string cloudDisplayPath(const std::string& cloudPath);
    virtual bool waitForLocalItem(const std::string& localPath, bool exists);
    virtual bool waitForCloudItem(const std::string& cloudPath, bool exists);
    virtual bool runTests(std::string& localTestFolder, std::string& cloudTestFolder,
                          const std::string& testFolderName);
    virtual Outcome testUploadFolder(std::string& localTestFolder, std::string& cloudTestFolder,
                                     const std::string& testFolderName);
    virtual Outcome testUploadFile(std::string& localFile, std::string& cloudFile,
                                   const std::string& localTestFolder,
                                   const std::string& cloudTestFolder);
    virtual Outcome testDownloadFile(std::string& localFile, std::string& cloudFile,
                                     const std::string& localTestFolder,
                                     const std::string& cloudTestFolder);
    virtual Outcome testDeleteCloudFile(const std::string& localFile, const std::string& cloudFile);
    virtual Outcome testDeleteLocalFile(const std::string& localFile, const std::string& cloudFile);
    virtual void removeTestFolder(const std::string& localTestFolder,
                                  const std::string& cloudTestFolder);
    // Runs the whole sequence; the flag, set from another thread, interrupts it.
    virtual void run(const std::atomic<bool>* interruptFlag);

    // Off by default: before its tests, a run removes the test folders that earlier runs left
    // behind (older "Test_" folders of the app folder), locally and in the cloud, also those
    // that only the cloud holds.
    void setRemoveStaleTestFolders(bool remove) { _removeStaleTestFolders = remove; }
    // A token that comes from a refresh token expires: when Dropbox refuses it during the
    // run, the engine asks this once for a fresh one and goes on with it. The function
    // returns an empty string when it cannot get one.
    void setAccessTokenRefresher(std::function<std::string()> refresh) {
        _refreshAccessToken = std::move(refresh);
    }
    // Measures how long the client takes, to the millisecond: each wait starts the moment
    // the change is complete on its side and watches the other side as it changes (a long
    // poll on the cloud's changes, inotify on the local folder). Off by default: a check
    // every five seconds after a first five-second pause.
    void setPreciseTiming(bool precise) { _precise = precise; }
    // The end of the test folder's name, after its time; a short random text unless set.
    void setRunId(const std::string& id) { _runId = id; }

    const std::string& transcript() const { return _transcript; }
    const std::vector<TestResult>& results() const { return _results; }
    // Why the last run was not carried out, empty when it was (or when a test's failure
    // ended it: that is the client's doing, told by its result).
    const std::string& problem() const { return _problem; }
    const std::string& testFolderName() const { return _testFolderName; }

    sigc::signal<void()> transcriptChanged;
    sigc::signal<void()> runFailed;
    sigc::signal<void(const TestResult&)> resultAdded;

  private:
    // The five tests in order, each after the one it needs; false when the run ended before
    // any file could be tried.
    bool runFiveTests(std::string& localTestFolder, std::string& cloudTestFolder,
                      const std::string& testFolderName);
    // Records the test's result, timed by timer, unless the run was interrupted.
    Outcome record(SyncTest test, Outcome outcome, const EngineTimer& timer);
    // Records a test that could not be run for want of the one before it.
    void skip(SyncTest test, const std::string& why);
    // Whether the run was interrupted, saying so in the transcript when it was.
    bool noteInterrupt();

    // The wait shared by the five tests: times it, turns its end into an outcome and the
    // matching transcript lines.
    template <typename Wait>
    Outcome waitAndConclude(const char* name, const std::string& successLine, Wait wait);
    void inconclusive(const char* name, const std::string& line);
    // Durations as the transcript shows them: two decimals, three in precise timing.
    std::string durationText(double seconds) const;

    // Precise timing. A cursor taken just before a change, so that the long poll sees the
    // change itself; empty when the cloud is checked with get_metadata instead.
    struct CloudWatch {
        std::string cursor;
    };
    CloudWatch startCloudWatch();
    // The waits of the tests. Precise timing follows the change itself: in the cloud from the
    // cursor in watch, locally with inotify (every 50 ms when watch is null); otherwise the
    // item is looked for every five seconds. A content or content hash, when given, must match.
    Outcome concludeCloudWait(const char* name, const std::string& successLine, CloudWatch& watch,
                              const std::string& cloudPath, bool exists,
                              const std::string& contentHash);
    Outcome concludeLocalWait(const char* name, const std::string& successLine, InotifyWatch* watch,
                              const std::string& localPath, bool exists,
                              const std::string& content);
    void preciseWaitForCloud(CloudWatch& watch, const std::string& cloudPath, bool exists,
                             const std::string& contentHash);
    // Checks the cloud at most four times a second until the item is as wanted or the time
    // is up: the fall-back when the notify host cannot be used.
    // The fall-back also gives the last word when a long poll ran into the time limit.
    // answered: whether the cloud already answered during this wait.
    void pollCloudPrecisely(const std::string& cloudPath, bool exists,
                            const std::string& contentHash, std::int64_t deadlineUs,
                            bool answered = false);
    // Says once that the notify host cannot be used and switches to get_metadata.
    void stopFollowingChanges(const std::string& reason);
    // Null when inotify cannot watch the folder: the wait then looks every 50 ms.
    std::unique_ptr<InotifyWatch> startLocalWatch(const std::string& folder);
    void preciseWaitForLocal(InotifyWatch* watch, const std::string& localPath, bool exists,
                             const std::string& content);
    // Removes the test folders of runs older than currentName, locally and in the cloud,
    // within one time budget for all their requests.
    void removeStaleTestFolders(const std::string& currentName);
    // By name, in the letter case of the local folder when there is one; true when local.
    using StaleFolders = std::map<std::string, bool>;
    // The time left for removing stale folders: each request gets what is left, in whole
    // seconds up to a request's own limit; 0 when it is spent.
    class StaleRemovalBudget {
      public:
        explicit StaleRemovalBudget(EngineClock& clock);
        int secondsLeft() const;

      private:
        EngineClock& _clock;
        std::int64_t _endMs;
    };
    // Adds the stale test folders only the cloud holds; false when the run was interrupted.
    bool addCloudStaleFolders(StaleFolders& stale, const std::string& currentName,
                              const StaleRemovalBudget& budget);
    // Deletes the cloud test folder when the client has not carried its local removal over;
    // each request gets at most timeoutSeconds.
    void removeCloudTestFolder(const std::string& cloudTestFolder, int timeoutSeconds);
    // Takes the lock of the Dropbox folder, waiting a little for a run that holds it.
    void lockDropboxFolder();
    // Runs call(token) with the access token. Dropbox refusing the token ends the run
    // (RunAbortedError), after one try with a refreshed token when there is a refresher.
    void withAccessToken(const std::function<void(const std::string&)>& call);
    // Runs call(attempt) and tries again, after a pause, when it fails with a transient
    // reply (429, 5xx; Retry-After honoured) or a dropped connection; rethrows the rest and
    // the last failure. The pause ends with InterruptedError when the run is interrupted.
    template <typename Call>
    void callWithRetries(Call call);
    // Makes a test's change in the cloud through callWithRetries: nothing when it is made,
    // otherwise the test's outcome (not judged: interrupted, or the change could not be made,
    // which the transcript tells after trouble).
    template <typename Call>
    std::optional<Outcome> changeTheCloud(const char* name, const char* trouble, Call call);
    // Sleeps 5 s in 500 ms steps, checking the interrupt flag before each step.
    void pauseBetweenChecks();
    // Sleeps the given number of 500 ms steps, each ending at its deadline counted from the
    // start, checking the interrupt flag before each step.
    void pacedSteps(int steps);
    std::string localTime();

    std::string _dropboxFolder;
    std::string _appFolderName;
    SecretText _accessToken;
    std::string _transcript;
    std::string _problem;
    std::string _inconclusiveReason;  // the last change that failed
    std::string _testFolderName;
    std::string _runId;
    std::function<std::string()> _refreshAccessToken;
    FolderLock _folderLock;
    const std::atomic<bool>* _interruptFlag = nullptr;
    std::vector<TestResult> _results;
    RealEngineClock _realClock;
    EngineClock& _clock;
    bool _removeStaleTestFolders = false;
    bool _precise = false;
    bool _notifyUnusable = false;  // said once in the transcript, then polled
    double _lastWaitSeconds = 0.0;
};
