#include "platform/posix/terminal.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include "platform/backend.h"
#include "platform/console.h"
#include "platform/posix/key_decoder.h"
#include "platform/posix/screen_model.h"
#include "shell/shell_main.h"

namespace posix {
namespace {

// How long the rest of an escape sequence or UTF-8 character may take.
const int SequenceWaitMs = 40;
// How long a terminal may take to report the cursor.
const int ReportWaitMs = 700;

termios OriginalMode;
volatile sig_atomic_t RawMode = 0;
int WakePipe[2] = {-1, -1};
volatile sig_atomic_t ResizePending = 0;
volatile sig_atomic_t ResumePending = 0;

ScreenModel Screen;
std::string Output;
std::string Input;  // bytes read and not yet decoded

// Signals whose default action ends the process; each puts the terminal
// back and then ends kesto by the same signal. SIGHUP and SIGTERM save the
// session first, as logout does. SIGINT is Ctrl-Break, and SIGPIPE and
// SIGXFSZ are ignored (a failed write is an error to report).
const int EndingSignals[] = {SIGHUP, SIGTERM, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGIO,
#ifdef SIGSTKFLT
                             SIGSTKFLT,
#endif
#ifdef SIGPWR
                             SIGPWR,
#endif
                             SIGXCPU, SIGSYS, SIGTRAP};
// Faults: the handler is reset before it runs, so that a fault inside it
// ends the process at once.
const int FaultSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
const int OtherSignals[] = {SIGINT, SIGQUIT, SIGTSTP, SIGWINCH, SIGPIPE, SIGXFSZ};
struct sigaction StartDispositions[NSIG];

// Every signal kesto handles, real-time ones included.
template <typename F>
void ForEachHandledSignal(F f) {
    for (int sig : EndingSignals) f(sig);
    for (int sig : FaultSignals) f(sig);
    for (int sig : OtherSignals) f(sig);
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) f(sig);
}
sigset_t StartMask;

const char ResetColours[] = "\x1b[0m";
// The modes a program may leave set that would break the shell's screen:
// application cursor keys, origin mode and mouse reports (one reset ends
// every kind) off; the cursor shown and autowrap
// on; replace mode; G0 as ASCII and in use; the numeric keypad; no scroll
// region. Origin mode and the margins put the cursor in the top corner,
// so it is moved back after them.
const char ResetModes[] = "\x1b[?1;6;1000l\x1b[?25;7h\x1b[4l\x0f\x1b(B\x1b>\x1b[r";
// Without a cursor report: the place is saved around the margins, and
// origin mode stays as the program left it.
const char ResetModesInPlace[] = "\x1b[?1;1000l\x1b[?25;7h\x1b[4l\x0f\x1b(B\x1b>\x1b" "7\x1b[r\x1b" "8";

// A hangup or a termination, acted on where kesto would next wait on the
// terminal; from then on nothing waits on it (it may be gone).
volatile sig_atomic_t EndSignal = 0;
// The settings are loaded once the shell has asked for a key.
bool KeyAsked = false;

// Whether a write to the terminal goes through now; always so until a
// hangup or termination.
bool TerminalTakes() {
    pollfd ready{1, POLLOUT, 0};
    return !EndSignal || (poll(&ready, 1, 0) == 1 && (ready.revents & POLLOUT));
}

void Wake() {
    int saved = errno;
    ssize_t ignored = write(WakePipe[1], "x", 1);
    (void)ignored;
    errno = saved;
}

void SetRawMode() {
    termios t = OriginalMode;
    cfmakeraw(&t);
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    tcsetattr(0, TCSANOW, &t);
    RawMode = 1;
}

// Async-signal-safe: only sigaction, poll, tcsetattr and write. The job's shell
// may have taken the terminal back already (a stop sent to the whole job
// reaches it first): SIGTTOU is ignored meanwhile, or the change would stop
// the shell halfway through its own stop, or through its end.
void PutTerminalBack() {
    if (!RawMode) return;
    struct sigaction ignore, before;
    memset(&ignore, 0, sizeof ignore);
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGTTOU, &ignore, &before);
    if (TerminalTakes()) {
        ssize_t ignored = write(1, ResetColours, sizeof ResetColours - 1);
        (void)ignored;
    }
    tcsetattr(0, TCSANOW, &OriginalMode);
    sigaction(SIGTTOU, &before, nullptr);
    RawMode = 0;
}

void OnBreak(int) {
    BreakPending = 1;
    Wake();
}

void OnEnd(int sig) {
    if (!EndSignal) EndSignal = sig;
    Wake();
}

void OnResize(int) {
    ResizePending = 1;
    Wake();
}

void OnFatal(int sig) {
    PutTerminalBack();
    signal(sig, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    raise(sig);
    _exit(128 + sig);
}

void OnStop(int) {
    int saved = errno;
    bool wasRaw = RawMode;
    // A stop of the whole job: the shell it was started from may have
    // taken the terminal back already, and its modes are its own then.
    if (tcgetpgrp(0) == getpgrp()) PutTerminalBack();
    else RawMode = 0;
    signal(SIGTSTP, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTSTP);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    raise(SIGTSTP);
    // Continued.
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = OnStop;
    sigaction(SIGTSTP, &sa, nullptr);
    if (wasRaw) {
        SetRawMode();
        ResumePending = 1;
        Wake();
    }
    errno = saved;
}

void Handle(int sig, void (*handler)(int), int flags = 0) {
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = handler;
    sa.sa_flags = flags;
    sigemptyset(&sa.sa_mask);
    sigaction(sig, &sa, nullptr);
}

void InstallShellHandlers() {
    Handle(SIGINT, OnBreak);
    Handle(SIGQUIT, OnFatal);
    Handle(SIGTSTP, OnStop);
}

void WriteAll(const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        if (!TerminalTakes()) return;
        ssize_t n = write(1, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && errno == EAGAIN && !EndSignal) {
            pollfd p{1, POLLOUT, 0};
            poll(&p, 1, 100);
        } else {
            return;  // the terminal is gone; console writes do not fail
        }
    }
}

void DrainWakePipe() {
    char buffer[64];
    while (read(WakePipe[0], buffer, sizeof buffer) > 0) {
    }
}

long NowMs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000L + ts.tv_nsec / 1000000L;
}

[[noreturn]] void EndSession();

// Waits up to timeoutMs (-1: for ever) for input and appends it to Input.
// 1 when bytes came, 0 on timeout, -1 when a signal woke the wait. After a
// hangup or termination it waits no more: the session ends.
int ReadInput(int timeoutMs) {
    if (EndSignal) EndSession();
    pollfd p[2] = {{0, POLLIN, 0}, {WakePipe[0], POLLIN, 0}};
    int r = poll(p, 2, timeoutMs);
    if (r < 0) return errno == EINTR ? -1 : 0;
    if (r == 0) return 0;
    if (p[1].revents) {
        DrainWakePipe();
        if (!(p[0].revents)) return -1;
    }
    if (p[0].revents & (POLLIN | POLLHUP | POLLERR)) {
        char buffer[256];
        ssize_t n = read(0, buffer, sizeof buffer);
        if (n > 0) {
            Input.append(buffer, static_cast<size_t>(n));
            return 1;
        }
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) return -1;
        // End of input: the terminal has gone away, as on a hangup.
        EndSession();
    }
    return -1;
}

// The screen the shell gets: at most 255 by 255, as the console counts
// in bytes; `terminalCols` and `terminalRows` are the terminal's own size.
void TerminalSize(int& cols, int& rows, int& terminalCols, int& terminalRows) {
    winsize ws;
    cols = 80;
    rows = 25;
    if (ioctl(1, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 && ws.ws_row > 0) {
        cols = ws.ws_col;
        rows = ws.ws_row;
    }
    terminalCols = cols;
    terminalRows = rows;
    if (cols > 255) cols = 255;
    if (rows > 255) rows = 255;
}

// A terminal that did not answer once is not asked again.
bool TerminalReports = true;

// Asks the terminal where its cursor is; keys typed meanwhile are kept.
bool QueryCursor(int& col, int& row) {
    if (!TerminalReports) return false;
    WriteAll("\x1b[6n");
    long deadline = NowMs() + ReportWaitMs;
    for (;;) {
        int r1, c1;
        if (TakeCursorReport(Input, r1, c1)) {
            col = c1 - 1;
            row = r1 - 1;
            return true;
        }
        long left = deadline - NowMs();
        if (left <= 0) {
            TerminalReports = false;
            return false;
        }
        ReadInput(static_cast<int>(left));
    }
}

// A terminal that does not answer a query of its modes is not asked again.
bool TerminalReportsModes = true;

// After a program: the main screen, should the program have left the
// alternate one, and the cursor. Only a terminal that says it is on the
// alternate screen is told to leave it: some restore the main screen's
// text and cursor from when it was last left even when they are not on
// the alternate one.
bool QueryMainScreenCursor(int& col, int& row) {
    if (!TerminalReportsModes) return QueryCursor(col, row);
    WriteAll("\x1b[?1049$p");
    bool known = QueryCursor(col, row);
    int value = 0;
    if (!TakeModeReport(Input, 1049, value)) {
        // The answer comes before the cursor report, or not at all.
        TerminalReportsModes = false;
        return known;
    }
    if (value != 1 && value != 3) return known;
    WriteAll("\x1b[?1049l");
    return QueryCursor(col, row);
}

// The screen is read afresh: its size and the cursor. With `resetModes`
// the modes a program may have left are put back first.
void ReadScreen(bool resetModes = false) {
    int cols, rows, terminalCols, terminalRows, col = -1, row = -1;
    TerminalSize(cols, rows, terminalCols, terminalRows);
    bool known = resetModes ? QueryMainScreenCursor(col, row) : QueryCursor(col, row);
    if (!known) col = row = -1;
    if (resetModes) {
        std::string reset = row >= 0 ? ResetModes : ResetModesInPlace;
        if (row >= 0) {
            reset += "\x1b[" + std::to_string(row + 1);
            if (col) reset += ";" + std::to_string(col + 1);
            // What a program left below its last output is not the
            // shell's: the shell's line goes there, on a clean screen.
            reset += "H\x1b[m\x1b[J";
        }
        WriteAll(reset);
    }
    Screen.Reset(cols, rows, col, row, terminalCols, terminalRows);
    if (resetModes && row >= 0) Screen.ErasedBelow();
}

// A resize, or a return from a stop: the shell's line is drawn again whole,
// with its prompt, in the width the terminal now has; the rows above it
// are left as the terminal shows them. After a resize the line goes where
// the terminal now has it: a terminal that moved its text to the new width
// has the cursor where the line's text brings it; one that did not has
// the line's rows where they were. After a stop, other programs may have
// written: the line goes below what they wrote, or where it was if the
// cursor has not moved.
void HandleEvents() {
    if (!ResizePending && !ResumePending) return;
    bool resumed = ResumePending;
    ResizePending = 0;
    ResumePending = 0;
    int cols, rows, terminalCols, terminalRows;
    TerminalSize(cols, rows, terminalCols, terminalRows);
    bool resized = cols != Screen.Columns() || rows != Screen.Rows() || terminalCols != Screen.TerminalColumns() ||
                   terminalRows != Screen.TerminalRows();
    if (!resumed && !resized) return;
    int offset, above;
    Screen.CursorLine(offset, above);
    // Rows here are the terminal's: the screen may be a window onto them.
    int cursorRow = Screen.WindowTop() + Screen.CursorRow();
    int col = -1, row = -1;
    int top;
    if (!QueryCursor(col, row)) {
        top = cursorRow - above;
    } else if (resumed && !resized) {
        bool still = col == Screen.CursorColumn() && row == cursorRow;
        top = still ? row - above : col == 0 ? row : row + 1;
    } else if (resumed) {
        top = col == 0 ? row : row + 1;
    } else {
        bool moved = col == offset % cols;
        top = moved ? row - offset / cols : row - above;
    }
    Screen.Relayout(cols, rows, top, Output, terminalCols, terminalRows);
}

// Saves the session (once the settings are loaded, and unless a logout is
// saving it), draws what the save said if the terminal takes it at once,
// puts the terminal back and ends by the signal. End of input ends as a
// hangup does, with 129.
void EndSession() {
    int sig = EndSignal;
    if (!sig) EndSignal = SIGHUP;
    bool started = KeyAsked;  // the screen is set up, the settings loaded
    KeyAsked = false;         // a stop during the save must not save again
    if (started && !ShellState.LoggedOut) SaveSession();
    if (RawMode && started) {
        Screen.Render(Output);
        Output += ResetColours;
        WriteAll(Output);
        Output.clear();
    }
    PutTerminalBack();
    if (sig) {
        signal(sig, SIG_DFL);
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, sig);
        sigprocmask(SIG_UNBLOCK, &set, nullptr);
        raise(sig);
    }
    _exit(sig ? 128 + sig : 129);
}

}  // namespace

int (*WhileWaiting)() = nullptr;

bool StartTerminal(std::string& error) {
    if (!isatty(0)) {
        error = "standard input is not a terminal; kesto needs one to read keys";
        return false;
    }
    if (!isatty(1)) {
        error = "standard output is not a terminal; kesto draws on one";
        return false;
    }
    if (tcgetattr(0, &OriginalMode) != 0) {
        error = std::string("cannot read the terminal mode: ") + strerror(errno);
        return false;
    }
    if (pipe2(WakePipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        error = std::string("cannot make a pipe: ") + strerror(errno);
        return false;
    }
    sigprocmask(SIG_SETMASK, nullptr, &StartMask);
    ForEachHandledSignal([](int sig) { sigaction(sig, nullptr, &StartDispositions[sig]); });
    // A signal the caller had kesto ignore (nohup) stays ignored.
    auto ending = [](int sig) {
        if (StartDispositions[sig].sa_handler != SIG_IGN) Handle(sig, sig == SIGHUP || sig == SIGTERM ? OnEnd : OnFatal);
    };
    for (int sig : EndingSignals) ending(sig);
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) ending(sig);
    for (int sig : FaultSignals) Handle(sig, OnFatal, SA_RESETHAND);
    Handle(SIGWINCH, OnResize, SA_RESTART);
    Handle(SIGPIPE, SIG_IGN);
    // Past a file-size limit a write then fails with EFBIG, a full disk to
    // the shell, instead of killing it halfway through a save.
    Handle(SIGXFSZ, SIG_IGN);
    InstallShellHandlers();
    SetRawMode();
    ReadScreen();
    return true;
}

void FlushTerminal() {
    HandleEvents();
    Screen.Render(Output);
    if (!Output.empty()) WriteAll(Output);
    Output.clear();
}

void EnterSystemMode() {
    // No program is started after a hangup or termination.
    if (EndSignal) EndSession();
    HandleEvents();
    Screen.Render(Output);
    Screen.ResetAttributes(Output);
    WriteAll(Output);
    Output.clear();
    Handle(SIGINT, SIG_IGN);
    Handle(SIGQUIT, SIG_IGN);
    sigaction(SIGTSTP, &StartDispositions[SIGTSTP], nullptr);
    tcsetattr(0, TCSADRAIN, &OriginalMode);
    RawMode = 0;
}

void LeaveSystemMode() {
    SetRawMode();
    InstallShellHandlers();
    DrainWakePipe();
    ResizePending = 0;
    ResumePending = 0;
    ReadScreen(true);
}

void RestoreChildSignals() {
    ForEachHandledSignal([](int sig) { sigaction(sig, &StartDispositions[sig], nullptr); });
    sigprocmask(SIG_SETMASK, &StartMask, nullptr);
}

void EndTerminal(int code) {
    if (RawMode) {
        Screen.Render(Output);
        Output += ResetColours;
        WriteAll(Output);
        Output.clear();
    }
    PutTerminalBack();
    exit(code);
}

}  // namespace posix

using posix::Screen;

void BackendOpenConsole() { TextAttribute = 7; }

void BackendWrite(const uint8_t* bytes, uint16_t count) {
    Screen.Seen();
    for (uint16_t i = 0; i < count; ++i) Screen.Write(bytes[i], TextAttribute);
}

uint16_t BackendReadKey() {
    posix::KeyAsked = true;
    posix::FlushTerminal();
    for (;;) {
        if (posix::EndSignal) posix::EndSession();
        if (BreakPending) return 0;
        posix::HandleEvents();
        if (!posix::Input.empty()) {
            uint16_t key = 0;
            size_t used = 0;
            posix::DecodeResult r = posix::DecodeKey(posix::Input, false, key, used);
            if (r == posix::DecodeResult::NeedMore && posix::ReadInput(posix::SequenceWaitMs) == 0)
                r = posix::DecodeKey(posix::Input, true, key, used);
            if (r == posix::DecodeResult::NeedMore) continue;
            posix::Input.erase(0, used);
            if (r == posix::DecodeResult::Key) return key;
            continue;
        }
        // Bytes or a signal that came meanwhile are taken before waiting.
        int again = posix::WhileWaiting ? posix::WhileWaiting() : -1;
        if (!posix::WhileWaiting || posix::ReadInput(0) == 0) posix::ReadInput(again < 0 ? -1 : again);
        // Whatever the shell's model shows after a resize must be drawn.
        posix::FlushTerminal();
    }
}

void BackendDiscardKeys() {
    tcflush(0, TCIFLUSH);
    posix::Input.clear();
}

void BackendWriteStandardOutput(const char* text, uint16_t count) {
    BackendWrite(reinterpret_cast<const uint8_t*>(text), count);
    posix::FlushTerminal();
}

void BackendExit(uint8_t code) { posix::EndTerminal(code); }

uint8_t ScreenColumns() { return static_cast<uint8_t>(Screen.Columns()); }
uint8_t CursorColumn() {
    Screen.Seen();
    return static_cast<uint8_t>(Screen.CursorColumn() + 1);
}
uint8_t CursorRow() {
    Screen.Seen();
    return static_cast<uint8_t>(Screen.CursorRow() + 1);
}

void MoveCursor(uint8_t column, uint8_t row) {
    if (column < 1 || row < 1) return;
    Screen.PlaceCursor(column - 1, row - 1);
}

void ClearToLineEnd() {
    Screen.Seen();
    Screen.ClearToLineEnd(TextAttribute);
}
