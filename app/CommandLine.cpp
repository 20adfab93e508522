/*
 * Decides from argv whether the program ends before any window opens. Only a single --help, -h or
 * --version is answered with 0, no argument returns -1 so main goes on, and anything else exits
 * with 2.
 */
#include "app/CommandLine.h"

#include <string_view>

#include "app/AppConfig.h"

namespace Velmora {

namespace {

constexpr int kGoOn = -1;
constexpr int kUsageError = 2;

constexpr const char* kUsage =
    "Usage: velmora [--help] [--version]\n"
    "Tests that the Dropbox desktop application is synchronizing your files with the cloud.\n"
    "\n"
    "  --help     show this help and exit\n"
    "  --version  show the version and exit\n";

}  // namespace

int AnswerCommandLine(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
    if (argc <= 1) {
        return kGoOn;
    }
    const std::string_view argument = argv[1];
    if (argc == 2 && (argument == "--help" || argument == "-h")) {
        out << kUsage;
        return 0;
    }
    if (argc == 2 && argument == "--version") {
        out << "Velmora " << VELMORA_VERSION << '\n';
        return 0;
    }
    // With more than one argument, the last one is named, so "velmora --help x" reports 'x'.
    err << "velmora: unrecognized argument '" << (argc == 2 ? argument : argv[argc - 1]) << "'\n"
        << kUsage;
    return kUsageError;
}

}  // namespace Velmora
