// A run saved with --json-file (or --format json), read back for --from-json. It is checked
// as strictly as a live run is made: a regular file of a sane size, the tests in the
// engine's order, durations a run can have, and an end that is not in the future.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "cli/RunRecord.h"

constexpr std::size_t kMaxSavedRunBytes = 4 << 20;

// The record in the file; nullopt with *problem set ("Permission denied", "its results are
// not the five tests in order") when there is none to trust. now: seconds since the epoch.
std::optional<RunRecord> ReadSavedRun(const std::string& path, std::int64_t now,
                                      std::string* problem);
// Why the record cannot be a run of this program; empty when it can. Its text fields are
// made fit for a terminal on the way.
std::string CheckSavedRun(RunRecord& record, std::int64_t now);
// Why a saved run is too old to stand for the client now ("the last run ended 7200 s ago
// (...), longer than --max-age allows"); empty when it is recent enough or no limit is set.
std::string SavedRunAgeProblem(const RunRecord& record, std::optional<double> maxAgeSeconds,
                               std::int64_t now);
