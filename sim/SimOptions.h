// Command-line options of dropbox-sim.
#pragma once

#include <optional>
#include <string>
#include <vector>
#include "common/OptionTable.h"

namespace Sim {

// The longest delay (and jitter) the client role takes, on the command line and by control.
inline constexpr int kMaxClientDelayMs = 3'600'000;
// The longest backoff a longpoll answer asks for.
inline constexpr int kMaxBackoffSeconds = 3600;

enum class SyncDirection { Both, UpOnly, DownOnly };

struct SimOptions {
    std::string root;  // ROOT: the cloud lives in ROOT/cloud
    std::string host = "127.0.0.1";
    int port = 0;                    // 0: a free port
    int notifyPort = 0;              // the notify host's (longpoll); 0: a free port
    int longpollBackoffSeconds = 0;  // "backoff" in every longpoll answer; 0: none
    std::string certificateFile;
    std::string keyFile;
    std::string readyFile;
    std::vector<std::string> tokens;  // issued at start for the app
    int tokenLifetimeSeconds = 14400;
    int codeLifetimeSeconds = 600;
    std::string appKey = "velmora-sim-app";
    std::string appSecret = "velmora-sim-secret";
    std::vector<std::string> redirectUris;
    bool autoApprove = false;
    std::string appFolder = "/Apps/Velmora";
    std::string clientDirectory;  // empty: no desktop-client role
    int clientDelayMs = 1000;     // from seeing a change to applying it
    int clientJitterMs = 0;       // plus up to this much, uniform random
    std::string clientLogFile;    // one line per applied change; empty: standard error
    SyncDirection direction = SyncDirection::Both;
    bool propagateDeletions = true;
    bool clientPaused = false;
    std::string makeCertificatesDirectory;  // --make-certs: write CA and certificate, exit
};

// Parsed options, or the text to print and the exit code when the program should stop
// (help: 0; bad arguments: 2).
struct ParseResult {
    std::optional<SimOptions> options;
    std::string message;
    int exitCode = 0;
};

// dropbox-sim's options, each declared once, writing into `options`.
OptionTable SimOptionTable(SimOptions& options);
ParseResult ParseOptions(const std::vector<std::string>& arguments);

}  // namespace Sim
