#include "common/OptionHelp.h"

#include <sstream>
#include <vector>

namespace {

constexpr std::size_t kWidth = 80;

// "  -w, --warning SECONDS" or "      --folder DIR": long names line up whether or not there
// is a short one.
std::string Names(const OptionEntry& entry) {
    std::string names = "  ";
    names += entry.shortName != '\0' ? std::string{'-', entry.shortName, ',', ' '} : "    ";
    names += "--" + entry.longName;
    if (!entry.valueHint.empty()) {
        names += " " + entry.valueHint;
    }
    return names;
}

// Wraps one line of help (its leading spaces kept as its indent) into lines of at most
// `width` characters; a single word longer than that stays whole.
std::vector<std::string> Wrap(const std::string& line, std::size_t width) {
    const std::size_t indent = line.find_first_not_of(' ');
    if (indent == std::string::npos) {
        return {""};
    }
    const std::string lead(indent, ' ');
    std::vector<std::string> lines;
    std::istringstream words(line.substr(indent));
    std::string current;
    for (std::string word; words >> word;) {
        if (!current.empty() && current.size() + 1 + word.size() > width) {
            lines.push_back(current);
            current.clear();
        }
        current += current.empty() ? lead + word : " " + word;
    }
    lines.push_back(current);
    return lines;
}

std::string EntryText(const OptionEntry& entry, std::size_t column) {
    std::string help = entry.help;
    if (!entry.environment.empty()) {
        help += "\n[env: " + entry.environment + "]";
    }
    std::string text = Names(entry);
    const std::string margin(column, ' ');
    bool first = true;
    if (text.size() + 2 > column) {
        text += "\n";
        first = false;
    }
    std::istringstream paragraphs(help);
    for (std::string paragraph; std::getline(paragraphs, paragraph);) {
        for (const std::string& line : Wrap(paragraph, kWidth - column)) {
            text +=
                first ? std::string(column - text.size(), ' ') + line + "\n" : margin + line + "\n";
            first = false;
        }
    }
    if (first) {
        text += "\n";
    }
    return text;
}

}  // namespace

std::string OptionHelpText(const OptionTable& table) {
    std::string text;
    for (const OptionSection& section : table.sections) {
        text += section.text;
        for (const OptionEntry& entry : section.options) {
            if (!entry.refused) {
                text += EntryText(entry, table.helpColumn);
            }
        }
    }
    return text + table.closingText;
}
