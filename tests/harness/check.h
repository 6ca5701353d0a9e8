// Runs a scenario on the simulated PC and compares what happened with what
// it expects.
#pragma once
#include <ostream>
#include <string>
#include <vector>
#include "scenario.h"

namespace harness {

struct Difference {
    int line = 0;          // the expectation's line in the scenario, 0 for the runner's own checks
    std::string where;     // "check 2", "the end"
    std::string what;      // may hold several lines
};

struct Outcome {
    std::vector<Difference> differences;
    std::vector<std::string> screens;  // screen dumps, for the report
    std::string setupError;            // the scenario could not be set up
};

struct RunOptions {
    bool showScreens = false;  // dump the screen at every checkpoint and at the end
};

// A fresh machine, set up and run, every expectation evaluated where it stands.
Outcome RunScenario(const Scenario& scenario, const RunOptions& options);

// The screen as the report shows it: row numbers, a frame that shows the
// trailing blanks, the cursor, and the attributes of rows not all 07.
std::string ScreenDump(const std::string& title);

// Prints the outcome; returns the exit status (0 all held, 1 differences).
int Report(const Scenario& scenario, const Outcome& outcome, std::ostream& out);

}  // namespace harness
