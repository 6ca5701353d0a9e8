// The check of a program file before it is run, shared by the pc and sim
// backends: DOS loads any file without an "MZ" header as a .COM image and
// jumps into it, so a batch file, a text file or a cut .EXE as COMSPEC
// would hang the machine.
#include "platform/backend.h"
#include "platform/dos.h"

namespace {
uint16_t Word(const uint8_t* at) { return static_cast<uint16_t>(at[0] | at[1] << 8); }

// An .EXE by its header: the signature, the whole fixed header there, and
// a header size that the file holds. A .COM by its name and a size of 1
// byte to 64 KiB less the PSP.
bool HasProgramForm(const ShortString& name, uint32_t size, const uint8_t* head, uint16_t got) {
    if (got >= 2 && (Word(head) == ('M' | 'Z' << 8) || Word(head) == ('Z' | 'M' << 8))) {
        uint32_t header = static_cast<uint32_t>(Word(head + 8)) * 16;
        return got >= 28 && header >= 28 && header <= size;
    }
    uint8_t n = name.Length;
    if (n < 4 || name.Text[n - 4] != '.') return false;
    for (uint8_t i = 0; i < 3; ++i)
        if ((name.Text[n - 3 + i] & 0xDF) != static_cast<uint8_t>("COM"[i])) return false;
    return size >= 1 && size <= 0xFF00;
}
}  // namespace

uint8_t CheckProgramFile(const ShortString& path) {
    FindRecord found;
    uint16_t code = SearchFirst(path, AttrHidden | AttrSystem | AttrDirectory, found);
    // Not there at all: the run fails by itself, as it always did.
    if (code == 2 || code == 3 || code == 18) return ProgramCheckRuns;
    if (code) return ProgramCheckUnreadable;
    if (found.Attr & AttrDirectory) return ProgramCheckNoProgram;
    char name[80];
    int16_t handle;
    if (!ToZeroTerminated(path, name, sizeof name) || BackendOpenRead(name, handle)) return ProgramCheckUnreadable;
    uint8_t head[28];
    uint16_t got = 0;
    code = BackendRead(handle, head, sizeof head, got);
    BackendClose(handle);
    if (code) return ProgramCheckUnreadable;
    return HasProgramForm(path, found.Size, head, got) ? ProgramCheckRuns : ProgramCheckNoProgram;
}
