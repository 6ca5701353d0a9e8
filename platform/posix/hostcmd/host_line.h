// What the host command interpreter does with one line: its own cd and
// drive changes, and the DOS paths of every other line turned into host
// paths for /bin/sh.
#pragma once
#include <string>
#include "platform/posix/drives/host_drives.h"

namespace posix {

enum class LineKind {
    Empty,        // nothing to do
    ChangeDrive,  // "D:"
    ChangeDir,    // "cd" or "chdir" with at most one path
    Shell,        // everything else
};

// What kind of line it is; for cd, `argument` is the path (may be empty).
LineKind ClassifyLine(const std::string& line, std::string& argument);

// Carries out "cd" on the table; messages (the current directory, or an
// error beginning with the interpreter's name) go to `message`. False on
// error.
bool ChangeDirectory(DriveTable& table, const std::string& argument, std::string& message);
bool ChangeDrive(DriveTable& table, const std::string& line, std::string& message);

// The line for /bin/sh: every "\" is a path separator; words that are DOS
// paths, that name an entry by its DOS name, or that hold DOS wildcards
// become host paths, quoted for the shell.
std::string ConvertLine(const DriveTable& table, const std::string& line);

// The host name of the entry a typed part names in a host directory: by
// its host name exactly, else its DOS name in any case, else its host name
// in another case when only one is. Empty when none.
std::string LookupPart(const std::string& hostDir, const std::string& part);

// The interpreter's name, at the front of its messages.
extern const char* const InterpreterName;

}  // namespace posix
