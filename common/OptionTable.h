// A program's command-line options, each declared once: its names, value hint, help line,
// environment fallback and what it does with its value. ParseOptionTable reads a command line
// against the table with GLib's option parser, so "--name value", "--name=value" and the short
// forms all work; OptionHelpText (OptionHelp.h) lists the same entries for --help.
#pragma once

#include <cstddef>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

// Takes an option's value (empty for a flag). Returns false when the value is not usable;
// `problem` then says why, or stays empty for the table's usual "bad value" wording.
using OptionTake = std::function<bool(const std::string& value, std::string& problem)>;

struct OptionEntry {
    std::string longName = {};   // without the leading "--"
    char shortName = '\0';       // '\0': none
    std::string valueHint = {};  // empty: a flag that takes no value
    std::string help = {};       // one paragraph; "\n" starts a new line in --help
    OptionTake take = {};
    std::string environment = {};  // a variable read when the option is not given
    bool refused = false;          // declared only to refuse it: hidden from --help, its
                                   // value is optional so "--name" alone is caught too
    bool stops = false;            // --help, --version: the rest is not read
};

// Options listed together in --help, after the text that introduces them.
struct OptionSection {
    std::string text;
    std::vector<OptionEntry> options;
};

struct OptionTable {
    std::string programName;      // GLib names the process by it in its own messages
    std::size_t helpColumn = 30;  // where each option's help starts in --help
    std::vector<OptionSection> sections;
    std::string closingText;  // after the last section in --help
    // The message for a value that `take` refused without saying why.
    std::function<std::string(const std::string& name, const std::string& value)> badValue;
    // Whether an empty value counts as a missing one ("option '--x' needs a value").
    bool emptyIsMissing = false;
};

struct OptionOutcome {
    std::string problem;                     // a value refused or missing; empty when none
    const OptionEntry* stoppedBy = nullptr;  // a `stops` option that ended the reading
    std::optional<std::size_t> stray;        // index of the first argument that is not a declared
                                             // option ("--unknown", "--flag=x", a bare word)
};

// Applies the environment fallbacks, then the arguments in order (argv[0] not included).
// Reading ends at the first refused or missing value and at a `stops` option; an argument that
// is no declared option is reported as `stray` when nothing else went wrong.
OptionOutcome ParseOptionTable(const OptionTable& table, const std::vector<std::string>& arguments);

// The whole of `text` as a decimal integer from `minimum` to `maximum`; nothing when it is not
// one (a sign other than '-', spaces, other characters, out of range or empty).
std::optional<int> ParseIntInRange(const std::string& text, int minimum,
                                   int maximum = std::numeric_limits<int>::max());

// What the entries of most tables do with their values.
// Sets `target` to a whole number from `minimum` to `maximum`; anything else is refused.
OptionTake TakeInt(int& target, int minimum, int maximum = std::numeric_limits<int>::max());
// Sets `target` to the value; an empty value is refused.
OptionTake TakeText(std::string& target);
// Sets a flag.
OptionTake TakeFlag(bool& target);
// An option such as --help or --version: it takes no value and ends the reading; the caller
// answers it from `stoppedBy`.
OptionEntry StoppingOption(std::string longName, char shortName, std::string help);

// The first argument that names an option, cut before any "=": what a message may show.
std::string OptionNameOnly(const std::string& argument);
