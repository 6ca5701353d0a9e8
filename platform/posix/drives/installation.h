// Where kesto finds what it was installed with, and where it keeps the
// settings files of the user who runs it.
#pragma once
#include <string>

namespace posix {

struct Installation {
    std::string Program;  // the running program's host path, links resolved; may be empty
    std::string Folder;   // the folder that holds it
    // The settings files lie beside the program: its folder is its own
    // (not a shared one such as /usr/bin) and the user's to write.
    // Otherwise they are the user's, in the XDG folders.
    bool Beside = false;
    std::string HistoryFolder;  // host folder of Kesto.hst
    std::string ConfigFolder;   // host folder of Kesto.als and Kesto.col
    std::string Interpreter;       // hostcmd installed with kesto or beside it; empty: none
    std::string InterpreterPlace;  // where it is looked for first
};

// Found once, from the program file and the environment at start.
const Installation& ThisInstallation();
// The host folder of the settings file with that extension (".hst", ".als", ".col").
const std::string& SettingsHostFolder(const char* extension);
// Makes the folder and every missing one above it, private (mode 700):
// 0 or the errno of the failure.
int MakePrivateFolder(const std::string& path);

// Set when COMSPEC is not set and no interpreter was installed with kesto.
extern bool InterpreterMissing;
// Gives COMSPEC the installed interpreter when the environment has none.
void DefaultInterpreter();

}  // namespace posix
