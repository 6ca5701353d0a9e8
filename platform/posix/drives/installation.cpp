#include "platform/posix/drives/installation.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <pwd.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

// Where the build installs hostcmd, from the folder of kesto
// ("../libexec/kesto"), or an absolute folder.
#ifndef KESTO_LIBEXEC_FROM_BIN
#define KESTO_LIBEXEC_FROM_BIN "../libexec/kesto"
#endif

namespace posix {

bool InterpreterMissing = false;

namespace {

std::string FolderOf(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return "";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string Joined(const std::string& folder, const std::string& name) {
    return folder.empty() || folder.back() == '/' ? folder + name : folder + "/" + name;
}

bool IsProgram(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

// A folder of the program's own: the user's, one that no one else may
// write (as /tmp or a group's folder), and writable. In any other folder
// another user could plant a link that a save follows, or read the files,
// or the settings could not be saved.
bool IsOwnFolder(const std::string& folder) {
    struct stat st;
    if (folder.empty() || stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    if (st.st_uid != geteuid() || (st.st_mode & (S_IWGRP | S_IWOTH))) return false;
    return faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
}

std::string HomeFolder() {
    const char* home = getenv("HOME");
    if (home && home[0] == '/') return home;
    const passwd* pw = getpwuid(geteuid());
    return pw && pw->pw_dir && pw->pw_dir[0] == '/' ? pw->pw_dir : "";
}

// An XDG base folder: the variable when it holds an absolute path (a
// relative one is to be ignored), else the default below the home.
std::string BaseFolder(const char* variable, const char* belowHome, const std::string& home) {
    const char* value = getenv(variable);
    std::string base = value && value[0] == '/' ? value : home.empty() ? "" : Joined(home, belowHome);
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    return base;
}

Installation Find() {
    Installation in;
    char buffer[PATH_MAX];
    if (realpath("/proc/self/exe", buffer)) in.Program = buffer;
    in.Folder = FolderOf(in.Program);

    std::string libexec = KESTO_LIBEXEC_FROM_BIN;
    if (libexec[0] != '/') libexec = in.Folder.empty() ? "" : Joined(in.Folder, libexec);
    in.InterpreterPlace = libexec.empty() ? "" : Joined(libexec, "hostcmd");
    for (const std::string& place : {in.InterpreterPlace, in.Folder.empty() ? "" : Joined(in.Folder, "hostcmd")}) {
        if (place.empty() || !IsProgram(place)) continue;
        in.Interpreter = realpath(place.c_str(), buffer) ? buffer : place;
        break;
    }

    // Installed: in a folder of programs (a bin), or with hostcmd where
    // the build installs it.
    std::string name = in.Folder.substr(in.Folder.rfind('/') + 1);
    bool installed = name == "bin" || (!in.InterpreterPlace.empty() && IsProgram(in.InterpreterPlace));
    std::string home = HomeFolder();
    std::string config = BaseFolder("XDG_CONFIG_HOME", ".config", home);
    std::string state = BaseFolder("XDG_STATE_HOME", ".local/state", home);
    // With no home at all there is nowhere else.
    in.Beside = config.empty() || state.empty() || (!installed && IsOwnFolder(in.Folder));
    if (in.Beside) {
        in.HistoryFolder = in.ConfigFolder = in.Folder;
    } else {
        in.ConfigFolder = Joined(config, "kesto");
        in.HistoryFolder = Joined(state, "kesto");
    }
    return in;
}

}  // namespace

const Installation& ThisInstallation() {
    static const Installation in = Find();
    return in;
}

const std::string& SettingsHostFolder(const char* extension) {
    const Installation& in = ThisInstallation();
    return strcmp(extension, ".hst") == 0 ? in.HistoryFolder : in.ConfigFolder;
}

int MakePrivateFolder(const std::string& path) {
    for (size_t at = 1; at <= path.size(); ++at) {
        if (at < path.size() && path[at] != '/') continue;
        std::string part = path.substr(0, at);
        if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return errno;
    }
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return errno;
    return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
}

void DefaultInterpreter() {
    const char* comspec = getenv("COMSPEC");
    if (comspec && *comspec) return;
    const Installation& in = ThisInstallation();
    if (in.Interpreter.empty()) InterpreterMissing = true;
    else setenv("COMSPEC", in.Interpreter.c_str(), 1);
}

}  // namespace posix
