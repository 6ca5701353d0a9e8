#include "platform/posix/terminal/terminal.h"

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

#include <algorithm>
#include <deque>

#include "platform/backend.h"
#include "platform/console.h"
#include "platform/posix/terminal/key_decoder.h"
#include "platform/posix/terminal/screen_model.h"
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
std::deque<uint16_t> Keys;  // keys decoded and not yet taken

// NO_COLOR set and not empty: everything in the terminal's own colours.
bool NoColour = false;

// Bracketed paste: on while the shell reads keys, off whenever the
// terminal is handed back.
const char PasteOn[] = "\x1b[?2004h";
const char PasteOff[] = "\x1b[?2004l";
bool Pasting = false;
// A pasted line end ends what the paste gives the line: nothing of a paste
// runs before it is over, and the rest of it is left out (with a bell).
bool PasteCut = false, PasteLost = false;

// The cursor reports asked for and not yet answered, oldest first: the
// terminal answers in order. A report that came too late for the shell
// to wait still belongs to its query and is passed over.
enum class Query : uint8_t { Waiting, Late, Check };
std::deque<Query> Queries;
bool Answered = false;
int AnswerRow = 0, AnswerCol = 0;  // 0-based
// A check: where the shell left the cursor when it asked, in the
// terminal's rows; a report elsewhere means output from elsewhere moved it.
int CheckCol = 0, CheckRow = 0;
bool MovedPending = false;
int MovedCol = 0, MovedRow = 0;
// A first report elsewhere is confirmed by a second one a moment later:
// tmux shows a resize (and answers from it) before it tells the program.
bool Confirming = false;
const int ConfirmMs = 250;
long NextCheckMs = 0;
// A mode report awaited, and its value once it came (-1 not yet).
int AwaitedMode = 0, ModeValue = -1;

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

// Every way out: the colours, and bracketed paste off.
const char ResetOnExit[] = "\x1b[0m\x1b[?2004l";
// The modes a program may leave set that would break the shell's screen:
// application cursor keys, origin mode and mouse reports (one reset ends
// every kind) off; the cursor shown and autowrap
// on; replace mode; G0 as ASCII and in use; the numeric keypad; no scroll
// region. Origin mode and the margins put the cursor in the top corner,
// so it is moved back after them.
const char ResetModes[] = "\x1b[?1;6;1000l\x1b[?25;7;2004h\x1b[4l\x0f\x1b(B\x1b>\x1b[r";
// Without a cursor report: the place is saved around the margins, and
// origin mode stays as the program left it.
const char ResetModesInPlace[] = "\x1b[?1;1000l\x1b[?25;7;2004h\x1b[4l\x0f\x1b(B\x1b>\x1b" "7\x1b[r\x1b" "8";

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

// Raw input; the output keeps the terminal's line-end processing (LF as
// CR LF where it was so), which a program running in the background
// relies on while the shell waits for keys. Async-signal-safe.
void SetRawMode(bool pasteOn = true) {
    termios t = OriginalMode;
    cfmakeraw(&t);
    t.c_oflag = OriginalMode.c_oflag & ~(OCRNL | ONOCR | ONLRET);
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    tcsetattr(0, TCSANOW, &t);
    RawMode = 1;
    if (pasteOn) {
        ssize_t ignored = write(1, PasteOn, sizeof PasteOn - 1);
        (void)ignored;
    }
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
        ssize_t ignored = write(1, ResetOnExit, sizeof ResetOnExit - 1);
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

// From the end of the session on, no write may wait on a terminal that takes
// nothing: fd 1 becomes a non-blocking description of its own, so the
// caller's stays as it was. Async-signal-safe.
void StopWaitingOnOutput() {
    int saved = errno;
    int fd = open("/proc/self/fd/1", O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
        dup2(fd, 1);
        close(fd);
    }
    errno = saved;
}

// Set here, not at the next write, or a write begun in between would wait.
void OnEnd(int sig) {
    if (!EndSignal) {
        EndSignal = sig;
        StopWaitingOnOutput();
    }
    Wake();
}

void OnResize(int) {
    ResizePending = 1;
    Wake();
}

// Sets the handler; `before`, when given, gets what it replaced.
void Handle(int sig, void (*handler)(int), int flags = 0, struct sigaction* before = nullptr) {
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = handler;
    sa.sa_flags = flags;
    sigemptyset(&sa.sa_mask);
    sigaction(sig, &sa, before);
}

// Takes the signal again with its default action, from inside its handler.
void RaiseByDefault(int sig) {
    signal(sig, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    raise(sig);
}

void OnFatal(int sig) {
    PutTerminalBack();
    RaiseByDefault(sig);
    _exit(128 + sig);
}

void OnStop(int) {
    int saved = errno;
    bool wasRaw = RawMode;
    // A stop of the whole job: the shell it was started from may have
    // taken the terminal back already, and its modes are its own then.
    if (tcgetpgrp(0) == getpgrp()) PutTerminalBack();
    else RawMode = 0;
    RaiseByDefault(SIGTSTP);
    // Continued.
    Handle(SIGTSTP, OnStop);
    if (wasRaw) {
        SetRawMode();
        ResumePending = 1;
        Wake();
    }
    errno = saved;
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
        } else if (n < 0 && errno == EAGAIN) {
            // At the end a slow terminal gets a moment to take the rest, a
            // stalled one no more than that.
            pollfd p{1, POLLOUT, 0};
            if (poll(&p, 1, EndSignal ? 250 : 100) != 1 && EndSignal) return;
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

// A pasted key as the line takes it: characters as typed, a Tab as a
// blank; line ends, other control keys and extended keys give nothing.
void AddKey(uint16_t key) {
    if (Pasting) {
        uint8_t ch = static_cast<uint8_t>(key);
        if (PasteCut) {
            PasteLost = true;
            return;
        }
        if (key == 0x1C0D) {
            PasteCut = true;
            return;
        }
        if (ch == 9) key = ' ';
        else if (ch < 32 || ch == 127) return;
    }
    Keys.push_back(key);
}

// A cursor report that came: the answer to the oldest query. One whose
// place cannot be on the terminal is not used: the cursor stays unknown.
bool TakeReport(const Token& t) {
    if (Queries.empty()) return false;
    Query q = Queries.front();
    Queries.pop_front();
    int cols, rows, terminalCols, terminalRows;
    TerminalSize(cols, rows, terminalCols, terminalRows);
    bool possible = t.First >= 1 && t.Second >= 1 && t.First <= std::max(terminalRows, Screen.TerminalRows()) &&
                    t.Second <= std::max(terminalCols, Screen.TerminalColumns());
    if (q == Query::Waiting) {
        Answered = true;
        AnswerRow = possible ? t.First - 1 : -1;
        AnswerCol = t.Second - 1;
    } else if (q == Query::Check && possible) {
        bool same = t.First - 1 == MovedRow && t.Second - 1 == MovedCol;
        if (t.First - 1 == CheckRow && t.Second - 1 == CheckCol) {
            Confirming = false;
        } else if (Confirming && same) {
            Confirming = false;
            MovedPending = true;
        } else {
            Confirming = true;
            MovedRow = t.First - 1;
            MovedCol = t.Second - 1;
            NextCheckMs = NowMs() + ConfirmMs;
        }
    }
    return true;
}

// Decodes what has come: keys to Keys, replies to what awaits them. With
// `final` (nothing more came in time) an unfinished sequence at the end
// is taken as it stands.
void DecodeInput(bool final) {
    size_t at = 0;
    while (at < Input.size()) {
        Token t = NextToken(Input, at, final);
        if (t.Kind == TokenKind::NeedMore) break;
        at += t.Used;
        switch (t.Kind) {
        case TokenKind::Key: AddKey(t.Key); break;
        case TokenKind::CursorReport:
            if (!TakeReport(t) && t.Key) AddKey(t.Key);
            break;
        case TokenKind::ModeReport:
            if (t.First == AwaitedMode) ModeValue = t.Second;
            break;
        case TokenKind::PasteStart:
            Pasting = true;
            PasteCut = PasteLost = false;
            break;
        case TokenKind::PasteEnd:
            if (Pasting && PasteLost) Screen.Write(7, 7);
            Pasting = false;
            break;
        default: break;
        }
    }
    Input.erase(0, at);
}

// Asks the terminal where its cursor is; keys typed meanwhile are kept.
// A terminal that does not answer in time is asked again next time (its
// late answer is passed over when it comes), unless several answers are
// still owed.
bool QueryCursor(int& col, int& row) {
    if (Queries.size() >= 3) return false;
    // What came before the query cannot be its answer: keys typed while a
    // program ran (Shift-F3 has the form of a report on xterm).
    while (ReadInput(0) == 1) {
    }
    DecodeInput(false);
    WriteAll("\x1b[6n");
    Queries.push_back(Query::Waiting);
    Answered = false;
    long deadline = NowMs() + ReportWaitMs;
    for (;;) {
        DecodeInput(false);
        if (Answered) {
            col = AnswerCol;
            row = AnswerRow;
            return row >= 0;
        }
        long left = deadline - NowMs();
        if (left <= 0) {
            for (Query& q : Queries)
                if (q == Query::Waiting) q = Query::Late;
            return false;
        }
        ReadInput(static_cast<int>(left));
    }
}

void ForgetChecks() {
    for (Query& q : Queries)
        if (q == Query::Check) q = Query::Late;
    MovedPending = false;
    Confirming = false;
}

// The answer to a check still on its way is waited for before the terminal
// is handed to a program, which would otherwise read it as typed.
void AwaitChecks() {
    long deadline = NowMs() + ReportWaitMs;
    for (;;) {
        DecodeInput(false);
        bool checking = false;
        for (Query q : Queries) checking = checking || q == Query::Check;
        long left = deadline - NowMs();
        if (!checking || left <= 0) break;
        ReadInput(static_cast<int>(left));
    }
    ForgetChecks();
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
    AwaitedMode = 1049;
    ModeValue = -1;
    bool known = QueryCursor(col, row);
    AwaitedMode = 0;
    if (ModeValue < 0) {
        // The answer comes before the cursor report, or not at all.
        if (known) TerminalReportsModes = false;
        return known;
    }
    if (ModeValue != 1 && ModeValue != 3) return known;
    WriteAll("\x1b[?1049l");
    return QueryCursor(col, row);
}

// The screen is read afresh: its size and the cursor. With `resetModes`
// the modes a program may have left are put back first.
bool ReadScreen(bool resetModes = false) {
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
    return known;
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
    if (!ResizePending && !ResumePending && !MovedPending) return;
    bool resumed = ResumePending;
    if (MovedPending && !ResizePending && !ResumePending) {
        // Output from elsewhere (a program in the background) moved the
        // cursor while the shell waited: the line goes below it.
        MovedPending = false;
        int cols, rows, terminalCols, terminalRows;
        TerminalSize(cols, rows, terminalCols, terminalRows);
        Screen.Relayout(cols, rows, MovedCol == 0 ? MovedRow : MovedRow + 1, Output, terminalCols, terminalRows);
        return;
    }
    // A check asked before the terminal changed is answered in its old
    // state, which says nothing about the new one.
    ForgetChecks();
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
    if (!sig) {
        EndSignal = SIGHUP;
        StopWaitingOnOutput();
    }
    bool started = KeyAsked;  // the screen is set up, the settings loaded
    KeyAsked = false;         // a stop during the save must not save again
    if (started && !ShellState.LoggedOut) SaveSession();
    if (RawMode && started) {
        Screen.Render(Output);
        WriteAll(Output);
        Output.clear();
    }
    PutTerminalBack();
    if (sig) RaiseByDefault(sig);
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
    const char* noColour = getenv("NO_COLOR");
    NoColour = noColour && *noColour;
    Screen.SetLineFeedReturns((OriginalMode.c_oflag & OPOST) && (OriginalMode.c_oflag & ONLCR));
    if (pipe2(WakePipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        error = std::string("cannot make a pipe: ") + strerror(errno);
        return false;
    }
    sigprocmask(SIG_SETMASK, nullptr, &StartMask);
    // One call per signal sets kesto's handler and keeps the one it had.
    // A signal the caller had kesto ignore (nohup) stays ignored.
    auto ending = [](int sig) {
        Handle(sig, sig == SIGHUP || sig == SIGTERM ? OnEnd : OnFatal, 0, &StartDispositions[sig]);
        if (StartDispositions[sig].sa_handler == SIG_IGN) sigaction(sig, &StartDispositions[sig], nullptr);
    };
    for (int sig : EndingSignals) ending(sig);
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) ending(sig);
    for (int sig : FaultSignals) Handle(sig, OnFatal, SA_RESETHAND, &StartDispositions[sig]);
    Handle(SIGWINCH, OnResize, SA_RESTART, &StartDispositions[SIGWINCH]);
    Handle(SIGPIPE, SIG_IGN, 0, &StartDispositions[SIGPIPE]);
    // Past a file-size limit a write then fails with EFBIG, a full disk to
    // the shell, instead of killing it halfway through a save.
    Handle(SIGXFSZ, SIG_IGN, 0, &StartDispositions[SIGXFSZ]);
    Handle(SIGINT, OnBreak, 0, &StartDispositions[SIGINT]);
    Handle(SIGQUIT, OnFatal, 0, &StartDispositions[SIGQUIT]);
    Handle(SIGTSTP, OnStop, 0, &StartDispositions[SIGTSTP]);
    SetRawMode(false);
    if (!ReadScreen()) {
        // Nothing but the query has been written.
        tcsetattr(0, TCSANOW, &OriginalMode);
        RawMode = 0;
        error = "the terminal did not report where its cursor is; kesto needs a terminal that can move the cursor";
        return false;
    }
    WriteAll(PasteOn);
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
    Output += PasteOff;
    AwaitChecks();
    Pasting = false;
    WriteAll(Output);
    Output.clear();
    Handle(SIGINT, SIG_IGN);
    Handle(SIGQUIT, SIG_IGN);
    sigaction(SIGTSTP, &StartDispositions[SIGTSTP], nullptr);
    tcsetattr(0, TCSADRAIN, &OriginalMode);
    RawMode = 0;
}

void LeaveSystemMode() {
    SetRawMode(false);  // on again with the modes that are reset
    InstallShellHandlers();
    DrainWakePipe();
    ResizePending = 0;
    ResumePending = 0;
    ForgetChecks();
    ReadScreen(true);
}

void RestoreChildSignals() {
    ForEachHandledSignal([](int sig) { sigaction(sig, &StartDispositions[sig], nullptr); });
    sigprocmask(SIG_SETMASK, &StartMask, nullptr);
}

void EndTerminal(int code) {
    if (RawMode) {
        Screen.Render(Output);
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
    uint8_t attr = posix::NoColour ? 7 : TextAttribute;
    for (uint16_t i = 0; i < count; ++i) Screen.Write(bytes[i], attr);
}

namespace posix {
namespace {
// While the shell waits, it asks now and then where the cursor is, to
// see whether output from elsewhere has moved it: first after a second,
// then less and less often.
const int FirstCheckMs = 1000, LongestCheckMs = 16000;
int CheckGapMs = FirstCheckMs;

// Milliseconds until the next check is due (0: due now), -1 for none.
int CheckDue() {
    if (!Queries.empty() || Screen.TerminalCursorRow() < 0 || Screen.TerminalCursorColumn() >= Screen.Columns()) return -1;
    long left = NextCheckMs - NowMs();
    return left <= 0 ? 0 : static_cast<int>(left);
}

void SendCheck() {
    CheckCol = Screen.TerminalCursorColumn();
    CheckRow = Screen.TerminalCursorRow();
    WriteAll("\x1b[6n");
    Queries.push_back(Query::Check);
    NextCheckMs = NowMs() + CheckGapMs;
    CheckGapMs = CheckGapMs * 2 > LongestCheckMs ? LongestCheckMs : CheckGapMs * 2;

}
}  // namespace
}  // namespace posix

uint16_t BackendReadKey() {
    posix::KeyAsked = true;
    // Keys that came together (a paste) are drawn together.
    if (posix::Keys.empty()) posix::FlushTerminal();
    posix::CheckGapMs = posix::FirstCheckMs;
    posix::NextCheckMs = posix::NowMs() + posix::FirstCheckMs;
    posix::Confirming = false;
    for (;;) {
        if (posix::EndSignal) posix::EndSession();
        if (BreakPending) return 0;
        posix::HandleEvents();
        if (!posix::Keys.empty()) {
            uint16_t key = posix::Keys.front();
            posix::Keys.pop_front();
            return key;
        }
        if (!posix::Input.empty()) {
            posix::DecodeInput(false);
            if (!posix::Keys.empty()) continue;
            // The start of a sequence: the rest comes with it or not at
            // all. A character that has started waits for its next byte
            // below, however long that takes.
            if (!posix::Input.empty() && posix::NextToken(posix::Input, 0, true).Kind != posix::TokenKind::NeedMore) {
                if (posix::ReadInput(posix::SequenceWaitMs) == 0) posix::DecodeInput(true);
                continue;
            }
        }
        // What the shell's model shows after a resize or a reply must be
        // drawn (and a bell for a paste cut short rung) before the wait.
        posix::FlushTerminal();
        // Bytes or a signal that came meanwhile are taken before waiting.
        int again = posix::WhileWaiting ? posix::WhileWaiting() : -1;
        int check = posix::CheckDue();
        if (check == 0) {
            posix::SendCheck();
            check = posix::CheckDue();
        }
        if (check >= 0 && (again < 0 || check < again)) again = check;
        if (!posix::WhileWaiting || posix::ReadInput(0) == 0) posix::ReadInput(again < 0 ? -1 : again);
    }
}

void BackendDiscardKeys() {
    tcflush(0, TCIFLUSH);
    posix::Input.clear();
    posix::Keys.clear();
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
    Screen.ClearToLineEnd(posix::NoColour ? 7 : TextAttribute);
}
