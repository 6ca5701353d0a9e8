// The DOS services the shell relies on. Codes are DOS error numbers, 0 for
// success.
#pragma once
#include <stdint.h>
#include "platform/text_file.h"
#include "text/short_string.h"

enum FileAttributeBits : uint8_t {
    AttrReadOnly = 0x01,
    AttrHidden = 0x02,
    AttrSystem = 0x04,
    AttrVolumeLabel = 0x08,
    AttrDirectory = 0x10,
    AttrArchive = 0x20,
    AttrDevice = 0x40,  // a search gives it for a device name (CON, AUX.COM)
};
// No attribute: in the attributes of SearchFirst it says that the caller
// reads only the names and the directory bits of what it finds. Where the
// rest costs a lookup of every entry (a Linux host), Time and Size are
// then 0 and the read-only bit is left out. DOS is never handed the bit.
constexpr uint8_t SearchNamesOnly = 0x40;

// What one step of a directory search fills, in the DOS order.
struct FindRecord {
    uint8_t SearchState[21];  // the search's own; left alone between steps
    uint8_t Attr;
    uint32_t Time;            // packed time in the low 16 bits, date in the high
    uint32_t Size;            // FAT32 files reach 4 GiB - 1
    uint8_t Name[13];         // length byte and at most 12 characters, upper case
};

// Directory searches are reporting: the result is the code (0 found; 2, 3
// or 18 otherwise). The mask is cut to 79 characters.
uint16_t SearchFirst(const ShortString& mask, uint8_t attributes, FindRecord& record);
uint16_t SearchNext(FindRecord& record);
ShortString FoundName(const FindRecord& record);

// Drive 0 is the current drive, 1 is A:. Letter, ":", "\" and the path
// without a closing "\"; the root is the first three alone.
ShortString GetCurrentDir(uint8_t drive);
// A leading letter and colon makes that drive current first (15 if there is
// none), then the directory (3 if missing). The caller decides what is fatal.
uint16_t ChangeDir(const ShortString& path);
// Drive added, relative path joined to that drive's current directory, "."
// and ".." resolved, a to z upper-cased.
ShortString ExpandPath(const ShortString& path);
// The value (up to 255 characters) or empty; the name is upper-cased.
ShortString GetEnvVar(const ShortString& name);
// The running program file's full path; may be empty.
ShortString ProgramPath();
// The folder, with its closing separator, of the settings file with that
// extension when the system keeps it elsewhere than in ExeDir (the user's
// own folder on a host shared by several); else empty.
ShortString SettingsFolder(const char* extension);
// Where the shell's image goes while a program runs, for "debug"; empty
// where the shell stays in memory by design (nothing to tell).
ShortString SwapPlace();
// What a check of a program file found before it is run.
enum ProgramCheck : uint8_t {
    ProgramCheckRuns,        // a program DOS can run, or no such file (the run then fails by itself)
    ProgramCheckNoProgram,   // a file or directory without a program's form: never handed to DOS
    ProgramCheckUnreadable,  // there, but it could not be read (a disk not ready, no access)
};
// pc and sim: an .EXE by its "MZ" header, a .COM by its name and a size
// a .COM can have. The Linux build leaves the check to the host's exec.
uint8_t CheckProgramFile(const ShortString& path);
// Runs the program with the shell's environment and the first 126
// characters of the tail, and waits. No result is read.
void RunProgram(const ShortString& path, const ShortString& tail);
// Called just before and just after RunProgram: the program sees the
// handlers from before the shell's start.
void SwapSystemHandlers();

// Ends the program with the exit code, putting back what the shell changed.
[[noreturn]] void EndProgram(uint8_t code);

// Text files. Opening for reading is reporting (TakeIoError gives the code;
// on nonzero nothing is read and the file is not closed); every other
// operation stops the run on failure with the file's owner as the place.
void OpenForReading(TextFile& file, const ShortString& name, uint8_t module);
void CreateForWriting(TextFile& file, const ShortString& name, uint8_t module);
// Up to CR, LF or 0x1A; an LF right after a CR is skipped; a longer line
// gives its first 255 bytes and the rest of it is dropped.
ShortString ReadLine(TextFile& file);
// True at the end of the data or before a 0x1A byte.
bool AtEnd(TextFile& file);
void CloseFile(TextFile& file);
uint16_t TakeIoError();
// Removes a file; the code is reported (2 when it did not exist).
uint16_t DeleteFile(const ShortString& name);
// The save of a settings file. CreateTemporary opens a temporary file that
// is to take the place of `target` (kept as the file's name); after
// CloseFile, PutTemporaryInPlace puts it there. Until then `target` is as
// it was; on any failure the temporary goes and the run stops.
void CreateTemporary(TextFile& file, const ShortString& target, uint8_t module);
void PutTemporaryInPlace(TextFile& file);
// Puts right what a save that was cut short (power lost) left of `target`
// and its temporary: afterwards the file is the old or the new one whole,
// or absent if it never was saved. Never fails. The file record takes the
// name and is left closed.
void TidySave(TextFile& file, const ShortString& target);
// 0 and the attributes of the file last named to the record (opened or
// not), else the code (2 or 3 when there is none). A file the user may not
// write is read-only.
uint16_t FileAttributes(const TextFile& file, uint8_t& attr);
// 0 with the size and time of the file last named to the record, as
// finely as the system tells them, else the code (2, 3 or 18 when there is
// no such file, or a directory of that name).
uint16_t FileStamp(const TextFile& file, uint32_t& time, int32_t& size);
