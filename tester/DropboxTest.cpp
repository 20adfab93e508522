#include "tester/DropboxTest.h"

#include <unistd.h>

#include <filesystem>
#include <map>
#include <set>

#include "common/Error.h"
#include "common/Files.h"
#include "common/Text.h"
#include "common/Trace.h"
#include "dropbox/Dropbox.h"
#include "platform/FolderListing.h"

DropboxTest::DropboxTest(const std::string& dropboxFolder, const std::string& accessToken,
                         EngineClock* clock)
    : _dropboxFolder(dropboxFolder),
      _appFolderName("Velmora"),
      _accessToken(accessToken),
      _clock(clock != nullptr ? *clock : _realClock) {
    ASSERT(!_dropboxFolder.empty());
    ASSERT(!_accessToken.empty());
    ASSERT(!_appFolderName.empty());
}

std::string DropboxTest::localTime() {
    return GetNumericDateAndTimeString(_clock.nowMilliseconds() / 1000);
}

void DropboxTest::run(const std::atomic<bool>* interruptFlag) {
    _interruptFlag = interruptFlag;
    std::string name = "Test_" + MakeValidFileName(localTime(), '-');
    ReplaceAll(name, " ", "_");

    std::string localTestFolder;
    std::string cloudTestFolder;
    const EngineTimer timer(_clock);
    const bool carriedOut = runTests(localTestFolder, cloudTestFolder, name);
    const double seconds = timer.elapsed();
    if (carriedOut) {
        addToTranscript("Tests completed in " + FormatDouble(seconds, 2) + " seconds.");
        addToTranscript("Removing the test folder...");
        try {
            removeTestFolder(localTestFolder, cloudTestFolder);
            addToTranscript("The test folder has been removed.");
        } catch (const Brisvane::Error& e) {
            addToTranscript("Trouble removing the test folder: " + e.message() + ".");
        }
    } else {
        addToTranscript("Unable to run tests.");
        runFailed.emit();
    }
    addToTranscript("===== Done =====");
}

bool DropboxTest::runTests(std::string& localTestFolder, std::string& cloudTestFolder,
                           const std::string& testFolderName) {
    try {
        prepare();
    } catch (const Brisvane::Error& e) {
        addToTranscript("Unable to initialize the test: " + e.message());
        return false;
    }
    if (isInterrupted()) {
        addToTranscript("Interrupted.");
        return false;
    }
    if (_removeStaleTestFolders) {
        removeStaleTestFolders(testFolderName);
        if (isInterrupted()) {
            addToTranscript("Interrupted.");
            return false;
        }
    }
    EngineTimer timer(_clock);
    // Records a result unless the test was interrupted.
    auto record = [&](const char* name, std::int32_t outcome) {
        const double seconds = timer.elapsed();
        if (!isInterrupted()) {
            addResult(name, outcome, seconds);
        }
        return outcome;
    };
    auto interrupted = [&] {
        if (isInterrupted()) {
            addToTranscript("Interrupted.");
            return true;
        }
        return false;
    };

    if (record(kUploadFolder, testUploadFolder(localTestFolder, cloudTestFolder, testFolderName)) !=
        1) {
        return false;
    }
    if (interrupted()) {
        return true;
    }
    std::string uploadedLocal;
    std::string uploadedCloud;
    timer.restart();
    const std::int32_t uploaded =
        record(kUploadFile,
               testUploadFile(uploadedLocal, uploadedCloud, localTestFolder, cloudTestFolder));
    if (interrupted()) {
        return true;
    }
    if (uploaded == 1) {
        timer.restart();
        record(kDeleteCloudFile, testDeleteCloudFile(uploadedLocal, uploadedCloud));
    } else {
        addToTranscript(std::string("Since no file could be uploaded, the \"") + kDeleteCloudFile +
                        "\" test cannot be run.");
        addResult(kDeleteCloudFile, -1, 0.0);
    }
    if (interrupted()) {
        return true;
    }
    std::string downloadedLocal;
    std::string downloadedCloud;
    timer.restart();
    const std::int32_t downloaded = record(
        kDownloadFile,
        testDownloadFile(downloadedLocal, downloadedCloud, localTestFolder, cloudTestFolder));
    if (interrupted()) {
        return true;
    }
    if (downloaded == 1) {
        timer.restart();
        record(kDeleteLocalFile, testDeleteLocalFile(downloadedLocal, downloadedCloud));
    } else {
        addToTranscript("Since no file could be downloaded, the file-delete test cannot be run.");
        addResult(kDeleteLocalFile, -1, 0.0);
    }
    return true;
}

void DropboxTest::prepare() {
    _transcript.clear();
    _results.clear();
    addToTranscript("===== Started =====");
    if (!DirectoryExists(_dropboxFolder.c_str())) {
        throw Brisvane::Error("Unable to access the Dropbox folder");
    }
    if (_accessToken.empty()) {
        throw Brisvane::Error("No Dropbox access token");
    }
}

bool DropboxTest::isInterrupted() {
    return _interruptFlag != nullptr && _interruptFlag->load();
}

void DropboxTest::addToTranscript(const std::string& line) {
    TRACE("%s", line.c_str());
    _transcript += "[" + localTime() + "] " + line;
    if (_transcript.empty() || _transcript.back() != '\n') {
        _transcript += '\n';
        TRACE("\n");
    }
    transcriptChanged.emit();
}

void DropboxTest::addResult(const std::string& name, std::int32_t outcome, double seconds) {
    _results.push_back({name, outcome, seconds});
    resultAdded.emit(_results.back());
}

std::string DropboxTest::cloudDisplayPath(const std::string& cloudPath) {
    return "/Apps/" + _appFolderName + cloudPath;
}

void DropboxTest::removeTestFolder(const std::string& localTestFolder,
                                   const std::string& cloudTestFolder) {
    if (DirectoryExists(localTestFolder.c_str())) {
        const std::vector<std::string> fileNames = Windows::ListFolder(localTestFolder);
        for (std::size_t i = 0; i < fileNames.size(); ++i) {
            VERIFY(unlink(fileNames[i].c_str()) != -1);
        }
        if (::rmdir(localTestFolder.c_str()) != 0) {
            throw Brisvane::Error("Failed to remove the folder");
        }
    }
    // Give the client a moment to carry the deletion to the cloud.
    _clock.pumpedSleep(2000, 50);
    removeCloudTestFolder(cloudTestFolder);
}

void DropboxTest::removeCloudTestFolder(const std::string& cloudTestFolder) {
    if (cloudTestFolder.empty()) {
        return;
    }
    // Not cut short by the interrupt flag: an interrupted run still tidies up.
    try {
        if (Dropbox::pathExists(_accessToken, cloudTestFolder)) {
            Dropbox::deletePath(_accessToken, cloudTestFolder);
        }
    } catch (const Brisvane::Error& e) {
        // Gone in between: the client carried the removal over after all.
        if (e.message().rfind("path_lookup/not_found/", 0) != 0) {
            throw;
        }
    }
}

void DropboxTest::removeStaleTestFolders(const std::string& currentName) {
    // Folder names carry their run's time, so older runs sort first.
    auto isStale = [&currentName](const std::string& name) {
        return name.rfind("Test_", 0) == 0 && name < currentName;
    };
    const std::string appFolder = _dropboxFolder + "/Apps/" + _appFolderName;
    std::error_code error;
    // By name, in the letter case of the local folder when there is one; true when local.
    std::map<std::string, bool> stale;
    std::set<std::string> localLower;
    for (const auto& entry : std::filesystem::directory_iterator(appFolder, error)) {
        const std::string name = entry.path().filename().string();
        if (isStale(name) && entry.is_directory(error) && !entry.is_symlink(error)) {
            stale[name] = true;
            localLower.insert(ToLower(name));
        }
    }
    // The cloud may hold test folders that never reached this computer (a paused or broken
    // client). One whose name differs from a local one only in letter case is the same
    // folder: Dropbox's lookups ignore case.
    try {
        for (const Dropbox::FolderEntry& entry :
             Dropbox::listFolder(_accessToken, "", _interruptFlag)) {
            // A name with JSON escapes is not one of ours, which are plain ASCII.
            if (entry.isFolder && isStale(entry.name) &&
                entry.name.find('\\') == std::string::npos &&
                localLower.count(ToLower(entry.name)) == 0) {
                stale.emplace(entry.name, false);
            }
        }
    } catch (const Brisvane::InterruptedError&) {
        return;
    } catch (const Brisvane::Error& e) {
        addToTranscript("Trouble looking for test folders in the cloud: " + e.message() + ".");
    }
    for (const auto& [name, local] : stale) {
        const std::string shown = local ? appFolder + "/" + name : cloudDisplayPath("/" + name);
        addToTranscript("Removing the test folder \"" + shown + "\" left by an earlier run...");
        try {
            if (local) {
                std::filesystem::remove_all(appFolder + "/" + name, error);
                if (error) {
                    throw Brisvane::Error(error.message());
                }
            }
            removeCloudTestFolder("/" + name);
        } catch (const Brisvane::Error& e) {
            addToTranscript("Trouble removing the test folder: " + e.message() + ".");
        }
    }
}
