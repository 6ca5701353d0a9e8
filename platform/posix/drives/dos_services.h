// The DOS services over the host file system: the drive table the shell
// works on and its start-up.
#pragma once
#include <string>
#include "platform/posix/drives/host_drives.h"

namespace posix {

extern DriveTable HostDrives;

// Reads the drive map and places the current drive and directory; false
// with the reason when the map is wrong.
bool StartHostDos(std::string& error);
// Reads the current directory ahead (ReadAhead), for the shell's idle
// time; when to ask again, or -1.
int ReadCurrentDirectoryAhead();

}  // namespace posix
