// dropbox-sim: a local Dropbox service and desktop client for tests and the demo.
#include <sys/prctl.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <thread>

#include "common/ReadyFile.h"
#include "sim/Certificates.h"
#include "sim/SimOptions.h"
#include "sim/Simulator.h"

int main(int argc, char** argv) {
    // argv[0], the program name, is left out of the parsed arguments.
    const Sim::ParseResult parsed =
        Sim::ParseOptions(std::vector<std::string>(argv + 1, argv + argc));
    if (!parsed.options) {
        (parsed.exitCode == 0 ? std::cout : std::cerr) << parsed.message;
        return parsed.exitCode;
    }
    const Sim::SimOptions& options = *parsed.options;
    try {
        if (!options.makeCertificatesDirectory.empty()) {
            // Certificate mode writes the files and exits without serving.
            Sim::MakeTestCertificates(options.makeCertificatesDirectory);
            std::cout << "wrote " << options.makeCertificatesDirectory << "/ca.pem, server.pem, "
                      << "server.key\n";
            return 0;
        }
        if (!options.clientDirectory.empty()) {
            // What the Linux client's process is called.
            ::prctl(PR_SET_NAME, "dropbox", 0, 0, 0);
        }
        // The signals are taken by sigwait below; every thread started from here on has
        // them blocked.
        sigset_t stopSignals;
        sigemptyset(&stopSignals);
        sigaddset(&stopSignals, SIGINT);
        sigaddset(&stopSignals, SIGTERM);
        // Blocked before any thread starts, so every later thread inherits the mask and only
        // sigwait receives these signals.
        pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

        std::filesystem::create_directories(options.root);
        Sim::Simulator simulator(options);
        // Binding first gives the port for the ready line, and waiting until serving means a
        // reader of that line can connect at once.
        const int port = simulator.bind();
        std::thread server([&simulator] { simulator.serve(); });
        simulator.waitUntilServing();

        const std::string url = simulator.baseUrl();
        const std::string line = "ready port=" + std::to_string(port) + " api=" + url +
                                 " content=" + url + " web=" + url +
                                 " notify=" + simulator.notifyUrl();
        ReadyFile ready(options.readyFile);
        ready.announce(line);
        std::cout << line << std::endl;

        int signal = 0;
        // Blocks until SIGINT or SIGTERM, then stops the server and joins its thread before
        // exiting.
        sigwait(&stopSignals, &signal);
        simulator.stop();
        server.join();
        return 0;
    } catch (const std::exception& e) {
        // Any exception during setup or serving ends the program with status 1.
        std::cerr << "dropbox-sim: " << e.what() << '\n';
        return 1;
    }
}
