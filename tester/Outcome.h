// How one sync test ended, as the engine decides it and every front end shows it.
#pragma once

enum class Outcome {
    Passed,     // the client carried the change across in time
    Failed,     // the client did not carry it across in time
    NotJudged,  // not run, or run without a conclusion (the change could not be made)
};

// The word the results table, its CSV and the window show: "Passed", "Failed" or "N/A".
constexpr const char* OutcomeText(Outcome outcome) {
    switch (outcome) {
        case Outcome::Passed:
            return "Passed";
        case Outcome::Failed:
            return "Failed";
        case Outcome::NotJudged:
            break;
    }
    return "N/A";
}
