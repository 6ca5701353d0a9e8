// Inside the simulated PC: how a session ends and how text reaches the screen.
#pragma once
#include <stdint.h>
#include "platform/sim/sim_machine.h"

namespace sim {
// Leaves the session at once, back to RunSession.
[[noreturn]] void EndSession(SessionEnd how);
// One byte to the screen as the console shows it (bell, backspace, line
// feed and carriage return acted on), new glyphs and rows in `attr`.
void ConsolePut(uint8_t c, uint8_t attr);
}  // namespace sim
