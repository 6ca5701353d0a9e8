// The Linux terminal under the console services: raw mode, the screen
// model drawn by differences, keys, and the signals that must leave the
// terminal as it was found.
#pragma once
#include <string>

namespace posix {

// Puts the terminal into raw mode and reads its size and cursor. False,
// with the reason, when standard input or output is no terminal.
bool StartTerminal(std::string& error);
// Sends what changed on the screen since the last flush, in one write.
void FlushTerminal();
// Around a program run: the terminal as it was found, the shell deaf to
// Ctrl-C while it waits; then raw mode again, the screen read afresh.
void EnterSystemMode();
void LeaveSystemMode();
// In a child process before exec: the signal handling kesto started with.
void RestoreChildSignals();
// Run each time the shell has drawn everything and waits for a key; it
// gives the milliseconds after which to run it again, or -1.
extern int (*WhileWaiting)();
// Flushes, puts the terminal back and ends the process.
[[noreturn]] void EndTerminal(int code);

}  // namespace posix
