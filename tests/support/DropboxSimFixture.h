// Starts dropbox-sim for a test on a free port with its own CA, temporary cloud and local
// folders and a token; stops it (SIGTERM) when destroyed. Points VELMORA_CA_BUNDLE and the
// VELMORA_DROPBOX_* URLs (the notify host's included) at it while it lives.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

#include "tests/support/TempDir.h"

namespace testing_support {

struct DropboxSimConfig {
    bool client = false;  // run the desktop-client role
    int clientDelayMs = 200;
    std::vector<std::string> extraArguments;
    std::chrono::milliseconds readyTimeout{20000};  // the constructor throws after it
};

class DropboxSimFixture {
  public:
    explicit DropboxSimFixture(const DropboxSimConfig& config = {});
    ~DropboxSimFixture();
    DropboxSimFixture(const DropboxSimFixture&) = delete;
    DropboxSimFixture& operator=(const DropboxSimFixture&) = delete;

    const std::string& baseUrl() const { return _baseUrl; }
    const std::string& apiUrl() const { return _baseUrl; }
    const std::string& contentUrl() const { return _baseUrl; }
    const std::string& webUrl() const { return _baseUrl; }
    // The notify host, which serves files/list_folder/longpoll.
    const std::string& notifyUrl() const { return _notifyUrl; }
    const std::string& caFile() const { return _caFile; }
    const std::string& token() const { return _token; }
    // The cloud's app folder on disk (what the token sees as "/").
    std::string cloudAppFolder() const { return _dir.file("root/cloud/Apps/Velmora"); }
    // The client's local Dropbox folder and the app folder inside it.
    std::string localFolder() const { return _dir.file("local"); }
    std::string localAppFolder() const { return _dir.file("local/Apps/Velmora"); }
    pid_t pid() const { return _process.pid(); }

    // POSTs a control call; returns the HTTP status (reply body into *reply).
    int control(const std::string& path, const std::string& json = "{}",
                std::string* reply = nullptr) const;
    // Stops the simulator; returns its exit status (-1 when it died from a signal).
    int stop();

  private:
    // Owns the simulator process from the moment it is spawned: even when the fixture's
    // constructor throws afterwards, this member's destructor stops it.
    class SimProcess {
      public:
        SimProcess() = default;
        ~SimProcess() { stop(); }
        SimProcess(const SimProcess&) = delete;
        SimProcess& operator=(const SimProcess&) = delete;

        void start(const std::vector<std::string>& arguments);
        pid_t pid() const { return _pid; }
        // True (and no longer owned) when the process has already ended.
        bool ended();
        // SIGTERM, then SIGKILL after a deadline; the exit status or -1.
        int stop();

      private:
        pid_t _pid = -1;
    };

    TempDir _dir;
    std::string _caFile;
    std::string _token;
    std::string _baseUrl;
    std::string _notifyUrl;
    SimProcess _process;  // after _dir: stopped before its folders go
};

}  // namespace testing_support
