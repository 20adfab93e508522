// The desktop program's command line: what it prints and the exit code, as a table, and the
// real program started without a display.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "app/AppConfig.h"
#include "app/CommandLine.h"

namespace {

// One row: the arguments after the program's name, the expected return (-1 means go on to open the
// window), and the prefixes expected on standard output and standard error.
struct ArgumentsCase {
    const char* name;
    std::vector<const char*> arguments;  // after the program's name
    int exitCode;                        // -1: the window opens
    const char* outStart;
    const char* errStart;
};

void PrintTo(const ArgumentsCase& c, std::ostream* out) {
    *out << c.name;
}

class Arguments : public testing::TestWithParam<ArgumentsCase> {};

}  // namespace

// argv starts with "velmora" as the program's name. rfind(prefix, 0) == 0 tests for a prefix, and
// an empty prefix matches any text, so the checks below demand an empty stream instead.
TEST_P(Arguments, AnswerOrGoOn) {
    const ArgumentsCase& c = GetParam();
    std::vector<const char*> argv{"velmora"};
    argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
    std::ostringstream out;
    std::ostringstream err;
    EXPECT_EQ(Velmora::AnswerCommandLine(static_cast<int>(argv.size()), argv.data(), out, err),
              c.exitCode);
    EXPECT_EQ(out.str().rfind(c.outStart, 0), 0U) << out.str();
    EXPECT_EQ(err.str().rfind(c.errStart, 0), 0U) << err.str();
    if (*c.outStart == '\0') {
        EXPECT_EQ(out.str(), "");
    }
    if (*c.errStart == '\0') {
        EXPECT_EQ(err.str(), "");
    }
}

// HelpWithMore shows that an extra argument after --help is refused with code 2 rather than
// answered with the usage text.
INSTANTIATE_TEST_SUITE_P(
    Table, Arguments,
    testing::Values(ArgumentsCase{"None", {}, -1, "", ""},
                    ArgumentsCase{
                        "Help", {"--help"}, 0, "Usage: velmora [--help] [--version]\n", ""},
                    ArgumentsCase{"ShortHelp", {"-h"}, 0, "Usage: velmora", ""},
                    ArgumentsCase{"Version", {"--version"}, 0, "Velmora " VELMORA_VERSION "\n", ""},
                    ArgumentsCase{"Unknown",
                                  {"--frobnicate"},
                                  2,
                                  "",
                                  "velmora: unrecognized argument '--frobnicate'\nUsage: velmora"},
                    ArgumentsCase{"HelpWithMore",
                                  {"--help", "extra"},
                                  2,
                                  "",
                                  "velmora: unrecognized argument 'extra'\n"}),
    [](const testing::TestParamInfo<ArgumentsCase>& info) { return std::string(info.param.name); });

namespace {

struct Ran {
    int exitCode;
    std::string output;
};

// The real program with no display to open; its standard output and error together.
Ran RunWithoutDisplay(const std::string& arguments) {
    // HOME points at TEST_HOME so the run does not touch the real home folder. Callers start
    // arguments with a space, as in " --version".
    const std::string command = "env -u DISPLAY -u WAYLAND_DISPLAY HOME=" + std::string(TEST_HOME) +
                                " " + VELMORA_PATH + arguments + " 2>&1";
    FILE* const pipe = ::popen(command.c_str(), "r");
    std::string output;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
        output += buffer;
    }
    const int status = ::pclose(pipe);
    // As in the probe runner, a signal death yields -1000, which no check accepts.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1000, output};
}

}  // namespace

// Help and version are answered before any window is needed, so both succeed without a display and
// print only their text.
TEST(VelmoraProgram, HelpAndVersionPrintAndExitWithoutAWindow) {
    const Ran version = RunWithoutDisplay(" --version");
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_EQ(version.output, "Velmora " VELMORA_VERSION "\n");
    const Ran help = RunWithoutDisplay(" --help");
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_EQ(help.output.rfind("Usage: velmora", 0), 0U) << help.output;
}

// With no window possible, start-up fails through the critical-error path: a non-zero status and
// the start caption in the merged output.
TEST(VelmoraProgram, NoDisplayIsACriticalErrorWithAFailedExitStatus) {
    const Ran ran = RunWithoutDisplay("");
    EXPECT_NE(ran.exitCode, 0);
    EXPECT_NE(ran.output.find("Velmora: Unable to start"), std::string::npos) << ran.output;
}
