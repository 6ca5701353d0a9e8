// The check of a program file before it is run, shared by the pc and sim
// backends: DOS loads any file without an "MZ" header as a .COM image and
// jumps into it, so a batch file, a text file or a cut .EXE as COMSPEC
// would hang the machine.
#include "platform/backend.h"
#include "platform/dos.h"

// An .EXE by its header: the signature, the whole fixed header there and
// a header size the file holds. A .COM by its name (as the search gives
// it, upper case, 8.3) and a size of 1 byte to 64 KiB less the PSP.
uint8_t CheckProgramFile(const ShortString& path) {
    FindRecord found;
    uint16_t code = SearchFirst(path, AttrHidden | AttrSystem | AttrDirectory, found);
    // Not there at all: the run fails by itself, as it always did.
    if (code == 2 || code == 3 || code == 18) return ProgramCheckRuns;
    if (code) return ProgramCheckUnreadable;
    // A device is no file: read for a header it would wait on its input.
    if (found.Attr & AttrDevice) return ProgramCheckNoProgram;
    bool directory = found.Attr & AttrDirectory;
    // The header as words: low byte first, on the file as in memory here.
    uint16_t head[14];
    head[0] = 0;
    uint16_t got = 0;
    if (!directory) {
        char name[80];
        int16_t handle;
        if (!ToZeroTerminated(path, name, sizeof name) || BackendOpenRead(name, handle)) return ProgramCheckUnreadable;
        code = BackendRead(handle, reinterpret_cast<uint8_t*>(head), sizeof head, got);
        BackendClose(handle);
        if (code) return ProgramCheckUnreadable;
    }
    uint16_t signature = head[0];
    bool runs;
    if (signature == ('M' | 'Z' << 8) || signature == ('Z' | 'M' << 8)) {
        uint16_t header = head[4];
        runs = got == sizeof head && header >= 2 && static_cast<uint32_t>(header) * 16 <= found.Size;
    } else {
        runs = !directory && FindText(FoundName(found), ".COM") && found.Size - 1 < 0xFF00;
    }
    return runs ? ProgramCheckRuns : ProgramCheckNoProgram;
}
