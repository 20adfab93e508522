#include "common/OptionTable.h"

#include <glib.h>

#include <charconv>
#include <cstdlib>
#include <memory>
#include <utility>

namespace {

// What the callbacks share while GLib reads the arguments.
struct ParseState {
    const OptionTable& table;
    OptionOutcome outcome;
};

GQuark OptionTableQuark() {
    return g_quark_from_static_string("velmora-option-table");
}

const OptionEntry* FindEntry(const OptionTable& table, const std::string& given) {
    for (const OptionSection& section : table.sections) {
        for (const OptionEntry& entry : section.options) {
            if (given == "--" + entry.longName ||
                (entry.shortName != '\0' && given == std::string{'-', entry.shortName})) {
                return &entry;
            }
        }
    }
    return nullptr;
}

// Runs an entry's take and words its refusal. Returns the problem; empty when taken.
std::string Take(const OptionTable& table, const OptionEntry& entry, const std::string& value) {
    const std::string name = "--" + entry.longName;
    if (!entry.valueHint.empty() && !entry.refused && table.emptyIsMissing && value.empty()) {
        return "option '" + name + "' needs a value";
    }
    std::string problem;
    if (entry.take(value, problem)) {
        return {};
    }
    if (problem.empty()) {
        problem =
            table.badValue ? table.badValue(name, value) : "bad value for option '" + name + "'";
    }
    return problem;
}

gboolean OnOption(const gchar* given, const gchar* value, gpointer data, GError** error) {
    auto& state = *static_cast<ParseState*>(data);
    const OptionEntry* const entry = FindEntry(state.table, given);
    if (entry == nullptr) {
        // Every entry GLib knows comes from the table.
        state.outcome.problem = "unknown option";
    } else if (entry->stops) {
        state.outcome.stoppedBy = entry;
    } else {
        state.outcome.problem = Take(state.table, *entry, value != nullptr ? value : "");
        if (state.outcome.problem.empty()) {
            return TRUE;
        }
    }
    // Ends GLib's reading; the message the caller shows is the outcome's own.
    g_set_error_literal(error, OptionTableQuark(), 0, "stopped");
    return FALSE;
}

using ContextOwner = std::unique_ptr<GOptionContext, decltype(&g_option_context_free)>;

// GLib's entries point into the table's strings, which outlive the parse.
std::vector<GOptionEntry> GlibEntries(const OptionTable& table) {
    std::vector<GOptionEntry> entries;
    for (const OptionSection& section : table.sections) {
        for (const OptionEntry& entry : section.options) {
            // Values are handed over as given (no conversion that could fail on the bytes).
            gint flags = G_OPTION_FLAG_FILENAME;
            if (entry.refused) {
                flags |= G_OPTION_FLAG_OPTIONAL_ARG | G_OPTION_FLAG_HIDDEN;
            } else if (entry.valueHint.empty()) {
                flags = G_OPTION_FLAG_NO_ARG;
            }
            entries.push_back(
                GOptionEntry{entry.longName.c_str(), entry.shortName, flags, G_OPTION_ARG_CALLBACK,
                             reinterpret_cast<gpointer>(&OnOption), nullptr, nullptr});
        }
    }
    entries.push_back(GOptionEntry{nullptr, '\0', 0, G_OPTION_ARG_NONE, nullptr, nullptr, nullptr});
    return entries;
}

std::string ApplyEnvironment(const OptionTable& table) {
    for (const OptionSection& section : table.sections) {
        for (const OptionEntry& entry : section.options) {
            const char* const value =
                entry.environment.empty() ? nullptr : std::getenv(entry.environment.c_str());
            if (value == nullptr || *value == '\0') {
                continue;
            }
            std::string problem;
            if (!entry.take(value, problem)) {
                return "bad value in the environment variable " + entry.environment;
            }
        }
    }
    return {};
}

// GLib reorders the pointers and may rewrite a group of short options in place, so it
// reads copies; each copy remembers which argument it came from.
struct GlibArguments {
    std::vector<std::string> copies;
    std::vector<std::size_t> origin;
};

// The copies GLib reads, the program name first; an argument GLib would misread is left out
// and, when it is the first such, noted in stray.
GlibArguments CopyForGlib(const OptionTable& table, const std::vector<std::string>& arguments,
                          std::optional<std::size_t>& stray) {
    GlibArguments glib{{table.programName}, {0}};
    for (std::size_t index = 0; index < arguments.size(); ++index) {
        const std::string& argument = arguments[index];
        const OptionEntry* const named =
            argument.rfind("--", 0) == 0 ? FindEntry(table, OptionNameOnly(argument)) : nullptr;
        if (argument == "--" || (named != nullptr && named->valueHint.empty() && !named->refused &&
                                 argument.find('=') != std::string::npos)) {
            // GLib would drop the value of "--flag=x" unseen, and a lone "--" that ends the
            // list; the programs take options only, so neither is one here.
            if (!stray) {
                stray = index;
            }
            continue;
        }
        const OptionEntry* const attached =
            argument.size() > 2 && argument[0] == '-' && argument[1] != '-'
                ? FindEntry(table, argument.substr(0, 2))
                : nullptr;
        if (attached != nullptr && !attached->valueHint.empty() && !attached->refused) {
            // "-w20" as getopt reads it: the short option, then its value.
            glib.copies.insert(glib.copies.end(), {argument.substr(0, 2), argument.substr(2)});
            glib.origin.insert(glib.origin.end(), {index, index});
        } else {
            glib.copies.push_back(argument);
            glib.origin.push_back(index);
        }
    }
    return glib;
}

// Notes in stray the earliest argument among those GLib left (argv[1..argc)).
void NoteFirstLeftOver(const GlibArguments& glib, gchar** argv, gint argc,
                       std::optional<std::size_t>& stray) {
    for (gint i = 1; i < argc; ++i) {
        for (std::size_t copy = 1; copy < glib.copies.size(); ++copy) {
            if (argv[i] == glib.copies[copy].data() && (!stray || glib.origin[copy] < *stray)) {
                stray = glib.origin[copy];
            }
        }
    }
}

}  // namespace

std::string OptionNameOnly(const std::string& argument) {
    return argument.substr(0, argument.find('='));
}

OptionOutcome ParseOptionTable(const OptionTable& table,
                               const std::vector<std::string>& arguments) {
    ParseState state{table, {}};
    state.outcome.problem = ApplyEnvironment(table);
    if (!state.outcome.problem.empty()) {
        return state.outcome;
    }
    std::vector<GOptionEntry> entries = GlibEntries(table);
    ContextOwner context(g_option_context_new(nullptr), &g_option_context_free);
    GOptionGroup* const group = g_option_group_new(nullptr, nullptr, nullptr, &state, nullptr);
    g_option_group_add_entries(group, entries.data());
    g_option_context_set_main_group(context.get(), group);  // the context owns it now
    // --help comes from the table; what GLib does not know is left for the stray check.
    g_option_context_set_help_enabled(context.get(), FALSE);
    g_option_context_set_ignore_unknown_options(context.get(), TRUE);

    GlibArguments glib = CopyForGlib(table, arguments, state.outcome.stray);
    std::vector<std::string>& copies = glib.copies;
    std::vector<gchar*> argv;
    argv.reserve(copies.size() + 1);
    for (std::string& copy : copies) {
        argv.push_back(copy.data());
    }
    argv.push_back(nullptr);
    gint argc = static_cast<gint>(copies.size());
    gchar** cursor = argv.data();
    GError* error = nullptr;
    const bool read = g_option_context_parse(context.get(), &argc, &cursor, &error) != FALSE;
    const bool ours = error != nullptr && error->domain == OptionTableQuark();
    g_clear_error(&error);
    if (!read) {
        if (!ours && state.outcome.problem.empty() && state.outcome.stoppedBy == nullptr) {
            // GLib refuses on its own only an option that lacks its value at the very end.
            const OptionEntry* const last =
                arguments.empty() ? nullptr : FindEntry(table, arguments.back());
            state.outcome.problem = last != nullptr
                                        ? "option '--" + last->longName + "' needs a value"
                                        : "the command line cannot be read";
        }
        return state.outcome;
    }
    // What is left besides the program name was not taken: the first one by position.
    NoteFirstLeftOver(glib, cursor, argc, state.outcome.stray);
    if (argc > 1 && !state.outcome.stray) {
        state.outcome.problem = "the command line cannot be read";
    }
    return state.outcome;
}

std::optional<int> ParseIntInRange(const std::string& text, int minimum, int maximum) {
    int parsed = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), parsed);
    if (error != std::errc() || end != text.data() + text.size() || parsed < minimum ||
        parsed > maximum) {
        return std::nullopt;
    }
    return parsed;
}

OptionTake TakeInt(int& target, int minimum, int maximum) {
    return [&target, minimum, maximum](const std::string& value, std::string&) {
        const std::optional<int> parsed = ParseIntInRange(value, minimum, maximum);
        if (parsed) {
            target = *parsed;
        }
        return parsed.has_value();
    };
}

OptionTake TakeText(std::string& target) {
    return [&target](const std::string& value, std::string&) {
        target = value;
        return !value.empty();
    };
}

OptionTake TakeFlag(bool& target) {
    return [&target](const std::string&, std::string&) {
        target = true;
        return true;
    };
}

OptionEntry StoppingOption(std::string longName, char shortName, std::string help) {
    return {.longName = std::move(longName),
            .shortName = shortName,
            .help = std::move(help),
            .take = [](const std::string&, std::string&) { return true; },
            .stops = true};
}
