#include "shell/shell_main.h"
#include "input/line_editor.h"
#include "listing/file_colors.h"
#include "memory/aliases.h"
#include "memory/history.h"
#include "platform/console.h"
#include "platform/dos.h"
#include "platform/run_error.h"
#include "shell/interpreter.h"

ShellStateRecord ShellState;

// The longest line that fits whole into the tail after "/C ": the tail
// holds 126 characters.
static const uint8_t LongestExternalLine = 123;

// The directory of the program file, upper case with a closing "\". With
// no program path it is the current directory.
static ShortString FindExeDir() {
    ShortString program = ProgramPath();
    ShortString dir = ExpandPath(program);
    uint8_t last = 0;
    for (uint16_t i = 0; i < dir.Length; ++i)
        if (dir.Text[i] == '\\') last = static_cast<uint8_t>(i + 1);
    if (program.Length == 0 || last == 0) {
        dir = GetCurrentDir(0);
        if (dir.Length == 0 || dir.Text[dir.Length - 1] != '\\') AppendChar(dir, '\\');
        return dir;
    }
    CutTo(dir, last);
    return dir;
}

static void WriteBanner() {
    WriteConsoleLineEnd();
    WriteLine("Kesto V 0.06");
    WriteLine("A command shell for the DOS text console");
    WriteConsoleLineEnd();
}

void RunExternal() {
    if (ShellState.ComSpec.Length == 0) return;
    // A cut line would be a different command, so a line that does not fit
    // whole is not run at all.
    if (ShellState.CommandLine.Length > LongestExternalLine) {
        WriteMessageLine("RunExternal: line too long");
        return;
    }
    // A COMSPEC that is no program would be loaded as one, and hang.
    uint8_t check = CheckProgramFile(ShellState.ComSpec);
    if (check != ProgramCheckRuns) {
        WriteMessageStart("RunExternal: COMSPEC ");
        WriteConsoleText(check == ProgramCheckNoProgram ? "is not a program: " : "cannot be read: ");
        WriteConsoleText(ShellState.ComSpec);
        WriteConsoleLineEnd();
        return;
    }
    // The blank after /C: some command interpreters take "/Cdir" for no
    // command and stay open.
    ShortString tail = MakeString("/C ");
    Append(tail, ShellState.CommandLine);
    SwapSystemHandlers();
    RunProgram(ShellState.ComSpec, tail);
    SwapSystemHandlers();
}

void SaveSession() {
    SaveAliases();
    SaveHistory();
}

void RunShell() {
    OpenConsole();
    ShellState.StartDir = GetCurrentDir(0);
    ShellState.ExeDir = FindExeDir();
    ShortString name = MakeString("COMSPEC");
    ShellState.ComSpec = GetEnvVar(name);
    ShellState.LoggedOut = false;
    WriteBanner();
    LoadAliases();
    LoadHistory();
    LoadColors();

    do {
        ShellState.CommandLine = ReadCommandLine();
        if (!InterpretLine(ShellState.CommandLine)) RunExternal();
    } while (!ShellState.LoggedOut);

    SaveSession();
    uint16_t code = ChangeDir(ShellState.StartDir);
    if (code) StopWithRunError(code, ModuleShell, StepChangeDir);
    EndProgram(0);
}
