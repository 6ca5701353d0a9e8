// A text file handle. The write operations take a stream, which is either
// the console stream or a settings file.
#pragma once
#include <stdint.h>

enum TextFileMode : uint8_t {
    TextFileClosed,
    TextFileReading,
    TextFileWriting,
    TextFileConsole,
};

// Owner numbers: the first half of the place in a run-time error text.
enum RunErrorModule : uint8_t {
    ModuleShell = 1,      // start-up and shutdown
    ModuleHistory = 3,    // the history file
    ModuleAliases = 4,    // the alias file
    ModuleColors = 5,     // the colour file
    ModuleConsole = 6,    // console output
};

// The operation that failed: the second half of the place.
enum RunErrorStep : uint8_t {
    StepRead = 1,
    StepAtEnd = 2,
    StepClose = 3,
    StepCreate = 4,
    StepWrite = 5,
    StepReplace = 6,
    StepChangeDir = 7,      // the shutdown's change back to the start directory
};

// What every stream has; the console stream is no more than this, so that
// it does not carry a file's name and buffer.
struct TextStream {
    uint8_t Mode;            // TextFileMode
    uint8_t Module;          // RunErrorModule of the owner
    uint8_t AtEndOfData;     // reading: the last read came back empty
    uint8_t Temporary;       // writing: into the save's temporary, Name the file it replaces
    uint8_t BufferPos;       // next byte in Buffer
    uint8_t BufferEnd;       // bytes held in Buffer
    int16_t Handle;          // the backend's handle
};

// A file name as every file call takes it: zero-terminated, at most 127
// characters. A longer name is refused, never cut to another file's.
struct PathName {
    char Text[128];
};

struct TextFile : TextStream {
    PathName Name;
    uint32_t Written;        // writing: bytes handed to the disk so far
    uint32_t Room;           // writing: bytes the disk said it could still take
    uint8_t Buffer[128];
};
