// kesto for a Linux terminal: answers --help and --version, checks that
// there is a terminal, reads the drive map, and hands over to the shell.
#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "platform/heap.h"
#include "platform/posix/drives/dos_services.h"
#include "platform/posix/drives/installation.h"
#include "platform/posix/terminal/terminal.h"
#include "shell/shell_main.h"

#ifndef KESTO_VERSION
// Used when the build gives no version of its own. It has to be a string literal, because
// PrintVersion joins it to the literals around it.
#define KESTO_VERSION "0.06"
#endif

namespace {
// Static, so it lasts as long as the program and takes none of the stack.
uint8_t HeapArena[10000];

// One printf with five %s, filled in order: a separator and the interpreter, the history folder
// once, the configuration folder twice. Text that adds or moves a %s must move its argument too,
// and a plain percent sign must be doubled. When Interpreter is empty the separator is empty as
// well, so the sentence ends at "installed with kesto".
void PrintHelp() {
    const posix::Installation& in = posix::ThisInstallation();
    printf("Usage: kesto [--help | --version]\n"
           "\n"
           "Kesto is an interactive command shell for DOS, here in a Linux terminal.\n"
           "It shows a prompt of the volume label and directory, edits the line with\n"
           "the cursor keys, recalls lines with Up, Down and \"!\" and a number,\n"
           "completes names with Tab, expands aliases, lists folders with its own\n"
           "\"ls\", and hands every other line to the command interpreter as \"/C\" and\n"
           "the line. Host folders appear as DOS drives with 8.3 names. Built-in\n"
           "commands: ls, alias, history, debug, logout (or Ctrl-D). Any other\n"
           "argument is ignored.\n"
           "\n"
           "Environment:\n"
           "  KESTO_DRIVES     drives as C=/folder|LABEL;D=/folder...; without it C: is /\n"
           "  COMSPEC          the command interpreter; without it the hostcmd\n"
           "                   installed with kesto%s%s\n"
           "  XDG_CONFIG_HOME  holds kesto/Kesto.als and kesto/Kesto.col (~/.config)\n"
           "  XDG_STATE_HOME   holds kesto/Kesto.hst (~/.local/state)\n"
           "  HOME             the default of the two above\n"
           "  NO_COLOR         set and not empty: no colours, the terminal's own\n"
           "  TERM             a terminal that cannot move the cursor (dumb) is refused\n"
           "\n"
           "Files, for this user: beside the program when its folder is its own and\n"
           "writable, else in the user's folders (made private on the first save).\n"
           "  history  %s/Kesto.hst, saved at logout\n"
           "  aliases  %s/Kesto.als\n"
           "  colours  %s/Kesto.col\n"
           "The alias and colour files are edited by hand; a line ends in LF or CR LF,\n"
           "and a file in UTF-8 is read and written back in UTF-8.\n"
           "\n"
           "Exit status:\n"
           "  0    logout\n"
           "  1    no terminal on standard input or output, or it cannot be used\n"
           "  2    KESTO_DRIVES is wrong (the message says where)\n"
           "  129  the terminal went away; the session was saved as at logout\n"
           "  255  Ctrl-Break (the interrupt signal)\n"
           "  any other: a run-time error with that code (\"Runtime error 005 ...\")\n"
           "SIGHUP and SIGTERM save the session as logout does, then end kesto by\n"
           "that signal.\n"
           "\n"
           "See kesto(1) for the keys, the settings files and the drive map.\n",
           in.Interpreter.empty() ? "" : ",\n                   ", in.Interpreter.c_str(),
           in.HistoryFolder.c_str(), in.ConfigFolder.c_str(), in.ConfigFolder.c_str());
}

void PrintVersion() {
    printf("kesto " KESTO_VERSION "\n"
           "Copyright (c) 2026 The Kesto authors\n"
           "Released under the MIT licence: there is NO WARRANTY, to the extent\n"
           "permitted by law.\n");
}

// --help and --version answer on standard output and end the run before
// anything else; every other argument is ignored.
bool AnswerArguments(int argc, char** argv, int& code) {
    // The first known argument decides: "kesto x --version --help" passes over x, prints the
    // version and stops. `code` is set only on the way to true, so the caller may read it only
    // then.
    for (int i = 1; i < argc; ++i) {
        bool help = strcmp(argv[i], "--help") == 0;
        if (!help && strcmp(argv[i], "--version") != 0) continue;
        if (help) PrintHelp();
        else PrintVersion();
        // Text can sit in the buffer until the flush, so a full disk may show only here; ferror
        // catches a write that failed earlier. Either one makes the exit status 1.
        code = fflush(stdout) == 0 && !ferror(stdout) ? 0 : 1;
        if (code) fprintf(stderr, "kesto: standard output: %s\n", strerror(errno));
        return true;
    }
    return false;
}
}  // namespace

// Each step can end the run before the next one starts, and the terminal is started only after the
// checks and the drive map have passed, so their messages go to a terminal still in its ordinary
// state.
int main(int argc, char** argv) {
    int code;
    if (AnswerArguments(argc, argv, code)) return code;
    std::string error;
    // Comes after the arguments, so that "kesto --help" still works with its output in a pipe.
    // When both ends are wrong, only standard input is named.
    if (!isatty(0) || !isatty(1)) {
        fprintf(stderr, "kesto: %s\n",
                !isatty(0) ? "standard input is not a terminal; kesto reads keys from one"
                             " (over ssh, ask for one: ssh -t)"
                           : "standard output is not a terminal; kesto draws on one");
        return 1;
    }
    // A terminal that cannot move the cursor cannot show the screen.
    const char* term = getenv("TERM");
    // An unset TERM passes this test; the null check is there because strcmp may not be given a
    // null pointer.
    if (term && strcmp(term, "dumb") == 0) {
        fprintf(stderr, "kesto: the terminal (TERM=dumb) cannot move the cursor; kesto needs one that can\n");
        return 1;
    }
    // The message starts with the variable's name, so the user knows which setting to correct.
    // Status 2 is kept for this case.
    if (!posix::StartHostDos(error)) {
        fprintf(stderr, "kesto: %s: %s\n", posix::DriveMapVariable, error.c_str());
        return 2;
    }
    posix::DefaultInterpreter();
    if (!posix::StartTerminal(error)) {
        fprintf(stderr, "kesto: %s\n", error.c_str());
        return 1;
    }
    // The first listing or completion in a directory finds it read.
    posix::WhileWaiting = posix::ReadCurrentDirectoryAhead;
    // HeapArena must stay an array here: for a pointer, sizeof would give the pointer's size and
    // not 10000.
    InitHeap(HeapArena, sizeof HeapArena);
    // If this returns, main ends without a return statement, which in C++ means exit status 0.
    RunShell();
}
