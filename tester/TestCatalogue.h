// The five sync tests in the order the engine runs them: the name every front end shows,
// the metric name of the monitoring formats and what the test checks. Every list of the
// tests is read from this one table.
#pragma once

#include <array>
#include <cstddef>
#include <string>

enum class SyncTest { UploadFolder, UploadFile, DeleteCloudFile, DownloadFile, DeleteLocalFile };

struct SyncTestEntry {
    SyncTest test;
    const char* name;    // "Upload Folder"
    const char* metric;  // "upload_folder"
    const char* description;
};

inline constexpr std::array<SyncTestEntry, 5> kSyncTests{{
    {SyncTest::UploadFolder, "Upload Folder", "upload_folder",
     "Check that Dropbox uploads a new folder to the cloud"},
    {SyncTest::UploadFile, "Upload File", "upload_file",
     "Check that Dropbox uploads a new file to the cloud"},
    {SyncTest::DeleteCloudFile, "Delete Cloud File", "delete_cloud_file",
     "Check that a file removed from the cloud is removed from the Dropbox folder"},
    {SyncTest::DownloadFile, "Download File", "download_file",
     "Check that Dropbox downloads a new file from the cloud"},
    {SyncTest::DeleteLocalFile, "Delete Local File", "delete_local_file",
     "Check that a file removed from the Dropbox folder is removed from the cloud"},
}};

constexpr const SyncTestEntry& CatalogueEntry(SyncTest test) {
    return kSyncTests[static_cast<std::size_t>(test)];
}

// The name shown for the test: TestName(SyncTest::UploadFolder) is "Upload Folder".
constexpr const char* TestName(SyncTest test) {
    return CatalogueEntry(test).name;
}

// The entry of a shown name; null for a name that is not one of the five.
const SyncTestEntry* FindSyncTest(const std::string& name);
// What the named test checks; empty for a name that is not one of the five.
const char* TestDescription(const std::string& name);
