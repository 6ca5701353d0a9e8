// hostcmd: the command interpreter that kesto runs on a Linux host, as
// COMMAND.COM under DOS. It takes "/C" and a line; cd and drive changes
// are its own and are handed back to the shell, every other line runs
// through /bin/sh with its DOS paths turned into host paths.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "platform/posix/cp437.h"
#include "platform/posix/host_drives.h"
#include "platform/posix/host_line.h"

using namespace posix;

namespace {

// The drive and directories go back to the shell that ran us, which takes
// them over: under DOS they belong to the whole system.
void HandBack(const DriveTable& table) {
    const char* fdText = getenv(StateFdVariable);
    if (!fdText || !*fdText) return;
    int fd = atoi(fdText);
    std::string state = EncodeState(table);
    size_t done = 0;
    while (done < state.size()) {
        ssize_t n = write(fd, state.data() + done, state.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    close(fd);
}

int Fail(const std::string& message) {
    fprintf(stderr, "%s\n", message.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    std::string text;
    for (int i = 1; i < argc; ++i) text += (i > 1 ? " " : "") + std::string(argv[i]);
    size_t lead = text.find_first_not_of(" \t");
    text = lead == std::string::npos ? "" : text.substr(lead);
    if (text.size() < 2 || (text[0] != '/' && text[0] != '\\') || (text[1] | 0x20) != 'c') {
        fprintf(stderr, "%s: usage: %s /C command line\n", InterpreterName, InterpreterName);
        return 2;
    }
    std::string line = text.substr(2);

    TakeShortNames();
    DriveTable table;
    std::string error;
    if (!LoadDriveTable(table, error, true)) return Fail(std::string(InterpreterName) + ": " + DriveMapVariable + ": " + error);
    std::string argument, message;
    switch (ClassifyLine(line, argument)) {
    case LineKind::Empty:
        return 0;
    case LineKind::ChangeDrive:
        if (!ChangeDrive(table, line, message)) return Fail(message);
        HandBack(table);
        return 0;
    case LineKind::ChangeDir:
        if (!ChangeDirectory(table, argument, message)) return Fail(message);
        if (!message.empty()) printf("%s\n", message.c_str());
        HandBack(table);
        return 0;
    case LineKind::Shell:
        break;
    }
    // A command runs in the current directory or not at all: one removed
    // while the shell waited leaves nothing else to run in.
    const HostDrive& current = table.Drives[table.CurrentDrive];
    if (chdir(HostPath(current, current.Current).c_str()) != 0)
        return Fail(std::string(InterpreterName) + ": cannot enter the current directory " +
                    Cp437ToUtf8(DosDirectoryText(table, table.CurrentDrive, current.Current)) + ": " + strerror(errno));
    const char* fdText = getenv(StateFdVariable);
    if (fdText && *fdText) fcntl(atoi(fdText), F_SETFD, FD_CLOEXEC);
    std::string converted = ConvertLine(table, line);
    execl("/bin/sh", "sh", "-c", converted.c_str(), static_cast<char*>(nullptr));
    return Fail(std::string(InterpreterName) + ": cannot run /bin/sh: " + strerror(errno));
}
