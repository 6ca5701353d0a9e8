// The scenario runner: one scenario file, one whole session on a fresh
// simulated PC, every difference reported.
#include <csignal>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <unistd.h>
#include "check.h"
#include "scenario.h"

namespace {
// Runs as a signal handler, so it keeps to write and _exit, which are allowed there; streams and
// exit are not.
void TimedOut(int) {
    const char text[] = "the session took too long: the shell hangs\n";
    // The empty test uses the result; nothing can be done if writing fails.
    if (write(1, text, sizeof text - 1) < 0) {}
    _exit(1);
}
}  // namespace

int main(int argc, char** argv) {
    harness::RunOptions options;
    const char* file = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--show") == 0) options.showScreens = true;
        else if (!file && argv[i][0] != '-') file = argv[i];
        else file = nullptr, i = argc;
    }
    if (!file) {
        std::cerr << "usage: kesto_scenario [--show] FILE.scn\n"
                     "  --show  print the screen at every checkpoint and at the end\n";
        return 2;
    }
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        std::cerr << file << ": cannot read\n";
        return 2;
    }
    std::stringstream text;
    text << in.rdbuf();
    harness::Scenario scenario;
    scenario.file = file;
    std::string error;
    if (!harness::ParseScenario(text.str(), scenario, error)) {
        std::cout << file << ": " << error << "\n";
        return 2;
    }
    // Installed before the alarm is set, as SIGALRM by default ends the process without a message.
    // The 30 seconds cover setup, session and evaluation, but not parsing.
    std::signal(SIGALRM, TimedOut);
    alarm(30);
    harness::Outcome outcome = harness::RunScenario(scenario, options);
    alarm(0);
    return harness::Report(scenario, outcome, std::cout);
}
