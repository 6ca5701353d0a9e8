// kesto for a Linux terminal: checks that there is a terminal, reads the
// drive map, and hands over to the shell.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "platform/heap.h"
#include "platform/posix/dos_services.h"
#include "platform/posix/terminal.h"
#include "shell/shell_main.h"

namespace {
uint8_t HeapArena[10000];
}

int main() {
    std::string error;
    if (!isatty(0) || !isatty(1)) {
        fprintf(stderr, "kesto: %s\n",
                !isatty(0) ? "standard input is not a terminal; kesto reads keys from one"
                             " (over ssh, ask for one: ssh -t)"
                           : "standard output is not a terminal; kesto draws on one");
        return 1;
    }
    // A terminal that cannot move the cursor cannot show the screen.
    const char* term = getenv("TERM");
    if (term && strcmp(term, "dumb") == 0) {
        fprintf(stderr, "kesto: the terminal (TERM=dumb) cannot move the cursor; kesto needs one that can\n");
        return 1;
    }
    if (!posix::StartHostDos(error)) {
        fprintf(stderr, "kesto: %s: %s\n", posix::DriveMapVariable, error.c_str());
        return 2;
    }
    if (!posix::StartTerminal(error)) {
        fprintf(stderr, "kesto: %s\n", error.c_str());
        return 1;
    }
    // The first listing or completion in a directory finds it read.
    posix::WhileWaiting = posix::ReadCurrentDirectoryAhead;
    InitHeap(HeapArena, sizeof HeapArena);
    RunShell();
}
