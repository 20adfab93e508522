// The time from starting a program on a bare X server of its own until the server reports
// the program's top-level window mapped, as a user sees the window appear.
#pragma once

#include <string>

namespace bench {

// Starts program with HOME and XDG_CONFIG_HOME set to home; the milliseconds until its
// window was mapped, or -1 when it was not within 60 s. The program is stopped afterwards.
double MillisecondsUntilMapped(const std::string& program, const std::string& home);

}  // namespace bench
