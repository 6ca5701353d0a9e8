// hostcmd: the command interpreter that kesto runs on a Linux host, as
// COMMAND.COM under DOS. It takes "/C" and a line; cd and drive changes
// are its own and are handed back to the shell, every other line runs
// through /bin/sh with its DOS paths turned into host paths.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "platform/posix/cp437.h"
#include "platform/posix/host_drives.h"
#include "platform/posix/host_line.h"

using namespace posix;

namespace {

// The drive and directories go back to the shell that ran us, which takes
// them over: under DOS they belong to the whole system.
void HandBack(const DriveTable& table, int fd) {
    if (fd < 0) return;
    std::string state = EncodeState(table);
    // The shell reads the pipe only once we have ended: it must take the
    // whole state at once, or the rest is left out rather than waited on.
    if (state.size() > 65536) fcntl(fd, F_SETPIPE_SZ, static_cast<int>(state.size()));
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    size_t done = 0;
    while (done < state.size()) {
        ssize_t n = write(fd, state.data() + done, state.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    close(fd);
}

// The pipe kesto gave us, taken out of the environment: the programs
// sh runs never have it open, and a hostcmd they start must not write
// the state into whatever file they hold at that number.
int TakeStatePipe() {
    const char* text = getenv(StateFdVariable);
    if (!text) return -1;
    char* end = nullptr;
    long fd = strtol(text, &end, 10);
    bool number = *text >= '0' && *text <= '9' && end && *end == 0 && fd < 1 << 20;
    unsetenv(StateFdVariable);
    struct stat st;
    if (!number || fstat(static_cast<int>(fd), &st) != 0 || !S_ISFIFO(st.st_mode)) return -1;
    return static_cast<int>(fd);
}

int Fail(const std::string& message) {
    fprintf(stderr, "%s\n", message.c_str());
    return 1;
}

// A script too long to be one argument goes to sh as a file of its own,
// in memory: sh reads it through /dev/fd and first closes it, so that
// the programs it runs do not get it.
int RunAsFile(const std::string& script) {
    int fd = memfd_create("hostcmd-line", 0);
    if (fd < 0) return Fail(std::string(InterpreterName) + ": cannot hand the line to /bin/sh: " + strerror(errno));
    std::string text = "exec " + std::to_string(fd) + "<&-; " + script + "\n";
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return Fail(std::string(InterpreterName) + ": cannot hand the line to /bin/sh: " + strerror(errno));
        done += static_cast<size_t>(n);
    }
    lseek(fd, 0, SEEK_SET);
    std::string command = ". /dev/fd/" + std::to_string(fd);
    execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
    return Fail(std::string(InterpreterName) + ": cannot run /bin/sh: " + strerror(errno));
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
    int statePipe = TakeStatePipe();
    DriveTable table;
    std::string error;
    if (!LoadDriveTable(table, error, true)) return Fail(std::string(InterpreterName) + ": " + DriveMapVariable + ": " + error);
    std::string argument, message;
    switch (ClassifyLine(line, argument)) {
    case LineKind::Empty:
        return 0;
    case LineKind::ChangeDrive:
        if (!ChangeDrive(table, line, message)) return Fail(message);
        HandBack(table, statePipe);
        return 0;
    case LineKind::ChangeDir:
        if (!ChangeDirectory(table, argument, message)) return Fail(message);
        if (!message.empty()) printf("%s\n", message.c_str());
        HandBack(table, statePipe);
        return 0;
    case LineKind::Shell:
        break;
    }
    // A command runs in the current directory or not at all: one removed
    // while the shell waited leaves nothing else to run in.
    const HostDrive& current = table.Drives[table.CurrentDrive];
    if (chdir(HostPath(current, current.Current).c_str()) != 0)
        return Fail(std::string(InterpreterName) + ": cannot enter the current directory " +
                    ShownText(DosDirectoryText(table, table.CurrentDrive, current.Current)) + ": " + strerror(errno));
    if (statePipe >= 0) fcntl(statePipe, F_SETFD, FD_CLOEXEC);
    std::string converted = ConvertLine(table, line);
    execl("/bin/sh", "sh", "-c", converted.c_str(), static_cast<char*>(nullptr));
    if (errno == E2BIG) return RunAsFile(converted);
    return Fail(std::string(InterpreterName) + ": cannot run /bin/sh: " + strerror(errno));
}
