// The --help text of an option table: each section's text, then one entry per option with its
// help wrapped to fit a terminal of 80 columns, then the table's closing text.
#pragma once

#include <cstddef>
#include <string>

#include "common/OptionTable.h"

// The table's helpColumn is where the help of each option starts; an option whose names reach
// past it has its help on the next line.
std::string OptionHelpText(const OptionTable& table);
