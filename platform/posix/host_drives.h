// Host directories seen as DOS drives, shared by the shell's backend and
// the host command interpreter: the drive map (drive_map.cpp), the 8.3
// names that host names get (short_names.cpp), the directories read with
// those names (directory_cache.cpp) and DOS paths walked back to host
// paths (dos_paths.cpp).
#pragma once
#include <stdint.h>
#include <string>
#include <vector>

#include "platform/host/dos_path.h"

namespace posix {

struct HostDrive {
    bool Present = false;
    std::string Root;                  // canonical host directory
    std::string Label;                 // CP437, upper case, at most 11; empty: none
    std::vector<std::string> Current;  // host names below the root
};

// A DOS directory text handed out that does not lead back to its host
// directory by walking it: a parent that may be entered but not listed
// (no short names), or a text shortened with "..." to fit. A walk of a
// path that begins with the text starts from the directory.
struct KnownDirectory {
    int Drive = 0;
    std::vector<std::string> DosParts;   // as handed out, upper case
    std::vector<std::string> HostParts;
};

struct DriveTable {
    HostDrive Drives[26];
    int CurrentDrive = 2;  // 0 is A:
    std::vector<KnownDirectory> Known;
};

// The environment variable that maps drives, and the ones that hand the
// current drive and directories to programs the shell runs.
extern const char* const DriveMapVariable;   // KESTO_DRIVES
extern const char* const CurrentDriveVariable;  // KESTO_DRIVE
extern const char* const DirVariablePrefix;     // KESTO_DIR_ (then the letter)
extern const char* const StateFdVariable;       // KESTO_STATE_FD

// "C=/srv/dos|SYSTEM;D=/mnt/usb": entries split by ";", each a letter, "=",
// a host directory (relative ones from the host's current directory) and
// an optional "|" and volume label. Every directory must exist, and its
// canonical path must go through this text exactly (no ";", "|", control
// character or blank at the end). A `handed` map (the one the shell hands
// its programs) keeps absolute roots as they are, there or not.
bool ParseDriveMap(const std::string& text, DriveTable& table, std::string& error, bool handed = false);
// The map in the same syntax, roots canonical, for programs the shell runs.
std::string DriveMapText(const DriveTable& table);

// The table from the environment: the map (C: as the host root when it is
// not set), then the current drive and directory from the host's current
// directory, then those handed down by the variables above. A handed-down
// directory or drive root that has gone is taken only with keepGone (the
// interpreter, which must not run a command anywhere else than where the
// shell stands, and whose other drives still work); otherwise a gone
// directory is passed over and a gone root refused.
bool LoadDriveTable(DriveTable& table, std::string& error, bool keepGone = false);
// The variables that hand the table to a program, as NAME=value.
std::vector<std::string> DriveTableEnvironment(const DriveTable& table);

// The drive and the names below its root of a canonical host path; false
// when no drive holds it.
bool LocateHostPath(const DriveTable& table, const std::string& host, int& drive,
                    std::vector<std::string>& parts);
std::string HostPath(const HostDrive& drive, const std::vector<std::string>& parts);
// Whether a host path is a directory (links followed).
bool IsHostDirectory(const std::string& path);
// What a command interpreter hands back to the shell: the current drive
// and each drive's current directory, as the variables that hand them
// down, each ended by a NUL.
std::string EncodeState(const DriveTable& table);
// Takes over the drive and directories of a handed-back state by the
// rules that take them from the environment; entries that name no drive
// or no directory are left out.
void AdoptState(DriveTable& table, const std::string& state);
// The DOS path of a host path inside a drive, empty when none holds it.
std::string DosPathOfHost(const DriveTable& table, const std::string& host);

// The short names that the names of a directory were given, both lists
// in byte order of the host names.
struct RememberedNames {
    std::vector<std::string> Host, Dos;
};

// DOS short names for the names of one directory, in the same order.
// A name of `before` keeps the short name it had there. Of the others, a
// name that is a valid 8.3 name once upper-cased keeps that form unless a
// name before it (in byte order) has taken it; every other name gets
// BASE~N.EXT with the lowest free N.
// With `byteOrder`, also the indices of the host names in their byte order.
std::vector<std::string> AssignShortNames(const std::vector<std::string>& hostNames,
                                          std::vector<uint32_t>* byteOrder = nullptr,
                                          const RememberedNames* before = nullptr);
// What the shell hands a program it runs of the short names it gave, so
// that the interpreter takes every short name for the same file.
extern const char* const ShortNamesFdVariable;  // KESTO_NAMES_FD
// A read-only handle to them for a program about to run (the caller
// closes it); -1 when there are none.
int HandShortNames();
// In the interpreter: takes over what the shell handed down, and closes
// the handle and clears the variable, so that nothing it runs sees them.
void TakeShortNames();

// A name upper-cased the DOS way (CP437, a to z and the umlauts).
std::string DosUpper(const std::string& cp437);
// One CP437 byte upper-cased the DOS way.
uint8_t UpperByte(uint8_t b);
// An upper-case CP437 form of a host name, '_' for what the code page lacks.
std::string HostNameUpper(const std::string& host);
// The indices of the strings in byte order of the strings.
std::vector<uint32_t> ByteOrder(const std::vector<std::string>& strings);
// Whether the upper-case CP437 name is a valid 8.3 name.
bool IsValidShortName(const std::string& name);
// The 8.3 form DOS gives a typed name: fields cut to 8 and 3 characters.
std::string CutToShortName(const std::string& name);

struct HostEntry {
    std::string Host;  // the name on disk
    std::string Dos;   // upper-case 8.3 in CP437
    bool IsDir = false;
    uint8_t Attr = 0;
    uint32_t Time = 0;  // DOS packed date << 16 | packed time
    uint32_t Size = 0;
};

// What ListDirectory looks up besides the names: everything; whether
// each is a directory (IsDir, and Attr with only the directory, hidden
// and archive bits: no lookup of the entries that are no links); nothing.
enum class EntryDetails { All, Kind, None };
// The entries of a host directory with their DOS names and attributes,
// sorted by DOS name. False when the directory cannot be read (or, unless
// with EntryDetails::None, searched). A link is what it leads to; one that
// leads nowhere or round in a loop is a read-only file of size 0. With a
// pattern (DosMaskPattern form) only the entries whose DOS names fit it;
// with EntryDetails::None only Host and Dos are filled, and entries that
// could not be looked up are not left out. Without `hostNames` Host stays
// empty (a DOS search needs none of them).
bool ListDirectory(const std::string& hostDir, std::vector<HostEntry>& entries,
                   const std::string* pattern = nullptr, EntryDetails details = EntryDetails::All,
                   bool hostNames = true);
// Reads the names of a directory and their short names into the kept
// ones, unless that was done since it last changed: the shell does it
// while it waits for a key, so that the first listing or completion there
// finds them made (the details of the entries are looked up by every
// listing). The milliseconds after which to ask again, for a directory
// that changed too short a time ago to be kept; else -1.
int ReadAhead(const std::string& hostDir);
// IsDir, Attr, Time and Size of an entry of the directory, by its Host name.
bool LookUpEntry(const std::string& hostDir, HostEntry& entry);
// The entry that a typed part (CP437) names: the one of exactly that host
// name, else its DOS name in any case, its DOS name cut to 8.3, or its host
// name in another case when only one is. -1 if none; a part with
// wildcards names nothing.
int FindEntry(const std::vector<HostEntry>& entries, const std::string& part);
uint32_t PackedTime(long seconds);

// The 11 characters of a search mask in the FCB form: "*" fills its field
// with "?", letters upper case; leading dots belong to the name.
std::string DosMaskPattern(const std::string& mask);
// NameFitsDosPattern (platform/host/dos_mask.h) tests a name against it.
// A volume label as a search gives it: "BACKUPDISK1" as "BACKUPDI.SK1".
std::string LabelSearchName(const std::string& label);

// Drive, whether absolute, the parts as typed, whether it ended in a separator.
using DosPath = host::DosPath;

bool HasWildcard(const std::string& text);
// "\" and "/" both separate; a leading letter and ":" names the drive.
DosPath SplitDosPath(const DriveTable& table, const std::string& path);
// The host names of the directory that the first `count` parts lead to
// (all of them when count is negative). A DOS code: 0, 3 for a missing
// directory, 15 for a drive that is not mapped.
int WalkDirectories(const DriveTable& table, const DosPath& path, int count,
                    std::vector<std::string>& hostParts);
// "C:\GAMES\SUB" for a drive and the host names below its root.
std::string DosDirectoryText(const DriveTable& table, int drive, const std::vector<std::string>& parts);
// The same text made to fit `most` characters: the first parts give way
// to "..." when it is longer. A text that does not walk back to the same
// directory is kept in the table's Known list, so that it still leads
// there.
std::string DirectoryTextFor(DriveTable& table, int drive, const std::vector<std::string>& parts, size_t most);

// The host path and DOS code of a file named by a DOS path: the entry
// when it exists (`exists` true), else the host name the part would get.
struct FileTarget {
    uint16_t Code = 0;   // 0, 2 (no such entry), 3 (no such directory or a bad name)
    int Drive = 0;
    std::string HostDir;
    std::string HostName;
    bool Exists = false;
    bool IsDir = false;
    std::string Full() const { return HostDir == "/" ? "/" + HostName : HostDir + "/" + HostName; }
};
FileTarget LocateFile(const DriveTable& table, const std::string& dosPath);

}  // namespace posix
