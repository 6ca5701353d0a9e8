// A scenario file taken apart: how to set up the machine, the keys with
// their checkpoints, and what must hold at each checkpoint and at the end.
// The format is described in tests/scenarios/README.md.
#pragma once
#include <stdint.h>
#include <functional>
#include <string>
#include <vector>
#include "platform/sim/sim_machine.h"

namespace harness {

struct Expectation {
    enum Kind {
        Row, Screen, Rows, Attr, Cursor, Bells, Runs, File, FileExists, NoFile,
        Stdout, Exit, Swaps, Current, Curdir, HeapUsed
    } kind;
    int line = 0;                    // in the scenario file
    int row = 0, column = 0, lastColumn = 0;
    long value = 0;
    std::string text;                // row text, file bytes, standard output, path
    std::string path;
    std::vector<std::string> lines;  // screen rows, program runs
    bool hasBlock = false;
    bool implied = false;            // added by the runner, not written in the file
};

// The expectations of one checkpoint (number >= 1) or of the end (0).
struct CheckBlock {
    int number = 0;
    int line = 0;
    std::vector<Expectation> expectations;
};

// One step of setting up the machine; gives an error text or "".
struct MachineStep {
    int line = 0;
    std::function<std::string()> apply;
};

struct Scenario {
    std::string file;
    std::string simOnly;             // why the scenario needs the simulation; empty if it does not
    bool allowKeyWait = false;
    bool allowUnreadKeys = false;
    std::vector<MachineStep> machine;
    std::vector<sim::KeyEvent> keys;
    std::vector<CheckBlock> checks;  // in checkpoint order
    CheckBlock end;
};

// Parses the text of a scenario; false with `error` ("line N: ...") when it
// is not well formed.
bool ParseScenario(const std::string& text, Scenario& scenario, std::string& error);

// The keys of a `keys` line as BIOS key words (and Ctrl-Break events).
bool ParseKeys(const std::string& text, std::vector<sim::KeyEvent>& keys, std::string& error);

// A quoted argument's escapes: \r \n \t \z (Ctrl-Z) \e (Esc) \0 \\ \" \xNN.
bool Unescape(const std::string& text, std::string& bytes, std::string& error);
// A block line: only \xNN is an escape, every other character is itself.
bool UnescapeBlockLine(const std::string& text, std::string& bytes, std::string& error);
// Bytes written back as a quoted argument would give them.
std::string Escape(const std::string& bytes);

}  // namespace harness
