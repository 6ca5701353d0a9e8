// One session of the shell on the simulated PC: the heap arena, the run,
// and the ways out of it (exit, a key that never comes, endless output).
#include <setjmp.h>
#include <cstdio>
#include <cstdlib>
#include "platform/backend.h"
#include "platform/heap.h"
#include "platform/sim/sim_machine.h"
#include "platform/sim/sim_session.h"
#include "shell/shell_main.h"

namespace {
jmp_buf SessionExit;
bool InSession = false;
uint8_t Arena[65536];
}  // namespace

namespace sim {
// The core keeps no objects with destructors on its stack, so leaving its
// frames by longjmp skips nothing.
void EndSession(SessionEnd how) {
    M.end = how;
    if (!InSession) {
        std::fprintf(stderr, "the simulated program ended (%s, exit code %d) outside RunSession or RunCaught\n",
                     how == SessionEnd::Exited ? "exit" : how == SessionEnd::WaitedForKey ? "no key left"
                     : how == SessionEnd::PowerCut ? "power cut" : "runaway",
                     M.exitCode);
        std::abort();
    }
    longjmp(SessionExit, 1);
}

SessionEnd RunCaught(const std::function<void()>& body) {
    M.end = SessionEnd::NotRun;
    InSession = true;
    if (setjmp(SessionExit) == 0) body();
    InSession = false;
    return M.end;
}

SessionEnd RunSession() {
    uint16_t size = M.heapSize;
    for (uint32_t i = 0; i < sizeof Arena; ++i) Arena[i] = 0xCC;
    InitHeap(Arena, size);
    M.end = SessionEnd::NotRun;
    InSession = true;
    if (setjmp(SessionExit) == 0) RunShell();
    InSession = false;
    return M.end;
}
}  // namespace sim

void BackendWriteStandardOutput(const char* text, uint16_t count) {
    sim::M.standardOutput.append(text, count);
}

void BackendExit(uint8_t code) {
    sim::M.exitCode = code;
    sim::EndSession(sim::SessionEnd::Exited);
}
