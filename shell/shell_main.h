// The shell's program entry, start-up, main loop and shutdown.
#pragma once
#include <stdint.h>
#include "text/short_string.h"

struct ShellStateRecord {
    ShortString StartDir;     // current directory at start; current again at shutdown
    ShortString ExeDir;       // directory of the program file, upper case, closing "\"
    ShortString ComSpec;      // COMSPEC at start, empty when not set
    ShortString CommandLine;  // the line being read, rewritten and run
    bool LoggedOut;
};
extern ShellStateRecord ShellState;

// Runs the whole shell and ends the program: exit code 0 after logout.
// The backend calls it once its own start-up (heap arena) is done.
[[noreturn]] void RunShell();

// Writes the alias and history files back as logout does and releases
// both tables. A backend whose session can end from outside (a hangup)
// calls it once the shell has asked for a key and before LoggedOut is
// set, then ends the program.
void SaveSession();

// Hands the rewritten command line to the system's command interpreter.
void RunExternal();
