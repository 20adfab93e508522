// The run as one JSON document (the fields are listed in the README), and back: a saved
// document can be reported again in another format.
#pragma once

#include <optional>
#include <string>

#include "cli/RunRecord.h"

// exitStatus: what the program exits with for this run.
std::string JsonReport(const RunRecord& record, int exitStatus);
// The record in a document made by JsonReport; nullopt with *problem set when the text is
// not such a document.
std::optional<RunRecord> ParseJsonReport(const std::string& text, std::string* problem);
