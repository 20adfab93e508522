// The desktop program's command line: --help and --version print and end the program
// before any window opens; anything else is refused with the usage.
#pragma once

#include <ostream>

namespace Velmora {

// The exit code when the command line has been answered (the program then ends without a
// window), or -1 when the program goes on to show its window. Help and the version go to
// out; a refused argument and the usage go to err.
int AnswerCommandLine(int argc, const char* const* argv, std::ostream& out, std::ostream& err);

}  // namespace Velmora
