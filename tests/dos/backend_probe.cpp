// PROBE, a test program: the DOS backend of the shell under a driver of
// its own instead of the shell. It takes the place of RunShell, so it
// runs after the same start-up (memory, heap, handlers), calls the
// platform operations with the inputs the test set up, and writes one
// "name=value" line per result to the file named by its command tail.
// The screen part writes on the console and leaves the result for a
// screen dump. tests/dos/dos_sessions.py knows the expected values.
#include "platform/console.h"
#include "platform/dos.h"
#include "platform/heap.h"
#include "platform/pc/dos_call.h"
#include "platform/pc/real_mode.h"
#include "shell/shell_main.h"

namespace {
TextFile Out;

void Put(const char* name, const ShortString& value) {
    WriteText(Out, name);
    WriteChar(Out, '=');
    WriteText(Out, value, 0);
    WriteLineEnd(Out);
}

void PutNumber(const char* name, int32_t value) {
    WriteText(Out, name);
    WriteChar(Out, '=');
    WriteNumber(Out, value);
    WriteLineEnd(Out);
}

uint32_t Vector(uint8_t number) {
    uint16_t ax = static_cast<uint16_t>(0x3500 | number);
    uint16_t bx, es;
    asm volatile("pushw %%es\n\tint $0x21\n\tmovw %%es, %1\n\tpopw %%es" : "+a"(ax), "=r"(es), "=b"(bx) : : "memory");
    return (static_cast<uint32_t>(es) << 16) | bx;
}

bool OursInPlace() {
    uint32_t segment = static_cast<uint32_t>(CodeSegment()) << 16;
    return Vector(0x1B) == (segment | NearOffset(reinterpret_cast<const void*>(BreakHandler))) &&
           Vector(0x23) == (segment | NearOffset(reinterpret_cast<const void*>(CtrlCHandler))) &&
           Vector(0x24) == (segment | NearOffset(reinterpret_cast<const void*>(CriticalErrorHandler)));
}

// The critical-error handler as DOS calls it: AH the flags, DI the error.
uint8_t CriticalAnswer(uint8_t flags, uint16_t error) {
    uint16_t ax = static_cast<uint16_t>(flags << 8);
    asm volatile("int $0x24" : "+a"(ax) : "D"(error) : "memory");
    return static_cast<uint8_t>(ax);
}

void ProbeSearch(const char* name, const char* mask, uint8_t attributes) {
    FindRecord found;
    uint16_t code = SearchFirst(MakeString(mask), attributes, found);
    ShortString all;
    all.Length = 0;
    uint8_t count = 0;
    while (code == 0 && count < 20) {
        ShortString name12 = FoundName(found);
        Append(all, name12);
        AppendChar(all, '/');
        // attribute, then time and size in hexadecimal
        static const char digits[] = "0123456789ABCDEF";
        AppendChar(all, static_cast<uint8_t>(digits[found.Attr >> 4]));
        AppendChar(all, static_cast<uint8_t>(digits[found.Attr & 15]));
        AppendChar(all, '/');
        for (int shift = 28; shift >= 0; shift -= 4) AppendChar(all, static_cast<uint8_t>(digits[(found.Time >> shift) & 15]));
        AppendChar(all, '/');
        for (int shift = 28; shift >= 0; shift -= 4)
            AppendChar(all, static_cast<uint8_t>(digits[(static_cast<uint32_t>(found.Size) >> shift) & 15]));
        AppendChar(all, ' ');
        ++count;
        code = SearchNext(found);
    }
    Put(name, all);
    char codeName[40];
    uint8_t n = 0;
    for (; name[n] && n < 30; ++n) codeName[n] = name[n];
    const char* suffix = ".end";
    for (uint8_t i = 0; suffix[i]; ++i) codeName[n++] = suffix[i];
    codeName[n] = 0;
    PutNumber(codeName, code);
}

void ProbeExpand(const char* name, const char* path) { Put(name, ExpandPath(MakeString(path))); }

void ProbeFiles() {
    TextFile f;
    CreateForWriting(f, MakeString("C:\\TEXT.TXT"), ModuleHistory);
    WriteText(f, "first");
    WriteLineEnd(f);
    WriteNumber(f, -1234, 8);
    WriteLineEnd(f);
    for (int i = 0; i < 300; ++i) WriteChar(f, static_cast<uint8_t>('a' + i % 26));
    WriteLineEnd(f);
    CloseFile(f);
    // Read back a file the test made with CR LF, a lone LF (a line end
    // too), a long line and a Ctrl-Z before more text.
    OpenForReading(f, MakeString("C:\\LINES.TXT"), ModuleHistory);
    PutNumber("read.open", TakeIoError());
    uint8_t n = 0;
    while (!AtEnd(f) && n < 10) {
        ShortString line = ReadLine(f);
        char name[8] = {'l', 'i', 'n', 'e', static_cast<char>('0' + n), 0};
        PutNumber(name, line.Length);
        if (line.Length > 20) line.Length = 20;
        name[5] = '.';
        name[6] = 't';
        name[7] = 0;
        Put(name, line);
        ++n;
    }
    CloseFile(f);
    OpenForReading(f, MakeString("C:\\MISSING.TXT"), ModuleHistory);
    PutNumber("missing.open", TakeIoError());
    // The save of a file over an existing one and onto a free name.
    ShortString old = MakeString("C:\\OLD.TXT"), fresh = MakeString("C:\\FRESH.TXT");
    TidySave(f, old);
    CreateTemporary(f, old, ModuleHistory);
    WriteText(f, "new");
    CloseFile(f);
    PutTemporaryInPlace(f);
    TidySave(f, fresh);
    CreateTemporary(f, fresh, ModuleHistory);
    WriteText(f, "new2");
    CloseFile(f);
    PutTemporaryInPlace(f);
    uint8_t attr = 0;
    TidySave(f, old);
    PutNumber("attr.old", FileAttributes(f, attr));
    PutNumber("attr.old.value", attr);
    TidySave(f, MakeString("C:\\NONE.TXT"));
    PutNumber("attr.none", FileAttributes(f, attr));
    // Size and time of a file; a directory and a missing name have none.
    uint32_t time = 0;
    int32_t size = 0;
    TidySave(f, MakeString("C:\\DATA\\A.TXT"));
    PutNumber("stamp.a", FileStamp(f, time, size));
    PutNumber("stamp.a.size", size);
    PutNumber("stamp.a.time", static_cast<int32_t>(time));
    TidySave(f, MakeString("C:\\DATA\\BDIR"));
    PutNumber("stamp.dir", FileStamp(f, time, size));
    TidySave(f, MakeString("C:\\NONE.TXT"));
    PutNumber("stamp.none", FileStamp(f, time, size));
    PutNumber("delete.missing", DeleteFile(MakeString("C:\\NONE.TXT")));
}

void ProbeConsole() {
    // A clear screen; row 2: a wrap at column 80 into row 3; then the
    // control bytes; a colour; the line end clear; a move off the screen.
    TextAttribute = 7;
    for (uint8_t row = 1; row <= 25; ++row) {
        MoveCursor(1, row);
        ClearToLineEnd();
    }
    MoveCursor(1, 2);
    for (int i = 0; i < 85; ++i) WriteChar(ConsoleOutput, static_cast<uint8_t>('0' + i % 10));
    PutNumber("wrap.column", CursorColumn());
    PutNumber("wrap.row", CursorRow());
    MoveCursor(1, 4);
    WriteText(ConsoleOutput, "abc\bX\rY\nZ");
    PutNumber("control.column", CursorColumn());
    PutNumber("control.row", CursorRow());
    MoveCursor(1, 6);
    SetTextColor(14);
    WriteText(ConsoleOutput, "yellow");
    SetTextColor(7);
    MoveCursor(1, 7);
    WriteText(ConsoleOutput, "keep|cleared part");
    MoveCursor(6, 7);
    TextAttribute = 0x1E;
    ClearToLineEnd();
    TextAttribute = 7;
    PutNumber("clear.column", CursorColumn());
    MoveCursor(81, 1);
    MoveCursor(1, 26);
    PutNumber("offscreen.column", CursorColumn());
    PutNumber("offscreen.row", CursorRow());
    PutNumber("columns", ScreenColumns());
    // The bottom row: the next line end scrolls, the new row blank in
    // TextAttribute.
    MoveCursor(1, 25);
    WriteText(ConsoleOutput, "bottom");
    TextAttribute = 0x20;
    WriteLineEnd(ConsoleOutput);
    TextAttribute = 7;
    WriteText(ConsoleOutput, "last");
    PutNumber("scroll.row", CursorRow());
}
}  // namespace

// The shell's state, which the backend reads for the settings files'
// place (beside the program: ExeDir, empty here).
ShellStateRecord ShellState;

void RunShell() {
    OpenConsole();
    uint8_t length = *reinterpret_cast<volatile uint8_t*>(0x80);
    ShortString name;
    name.Length = 0;
    for (uint8_t i = 0; i < length; ++i) {
        uint8_t c = *reinterpret_cast<volatile uint8_t*>(0x81 + i);
        if (c != ' ') AppendChar(name, c);
    }
    CreateForWriting(Out, name, ModuleShell);

    PutNumber("heap.free", static_cast<int32_t>(LargestFreeBlock()));
    PutNumber("handlers.ours", OursInPlace());
    SwapSystemHandlers();
    PutNumber("swapped.ours", OursInPlace());
    SwapSystemHandlers();
    PutNumber("back.ours", OursInPlace());
    PutNumber("critical.fail", CriticalAnswer(0x38, 0x02));
    PutNumber("critical.number", CriticalErrorNumber);
    CriticalErrorPending = 0;
    PutNumber("critical.abort", CriticalAnswer(0x30, 0x0C));
    PutNumber("critical.break.system", Vector(0x1B) == SystemBreakVector);
    SwapSystemHandlers();  // the abort answer put the system's 1Bh back:
    SwapSystemHandlers();  // both swaps put the shell's handlers in place again
    PutNumber("again.ours", OursInPlace());
    CriticalErrorPending = 0;

    Put("cwd", GetCurrentDir(0));
    Put("cwd.d", GetCurrentDir(4));
    Put("cwd.none", GetCurrentDir(17));
    ProbeExpand("expand.empty", "");
    ProbeExpand("expand.dot", ".");
    ProbeExpand("expand.up", "..");
    ProbeExpand("expand.above", "..\\..\\..\\..");
    ProbeExpand("expand.file", "x.txt");
    ProbeExpand("expand.root", "\\a\\.\\b\\..\\c");
    ProbeExpand("expand.drive", "d:foo");
    ProbeExpand("expand.slashes", "c:/a/b/");
    ProbeExpand("expand.double", "a\\\\b");
    ProbeExpand("expand.lower", "abc\\..\\\x84");
    Put("env.comspec", GetEnvVar(MakeString("comspec")));
    Put("env.none", GetEnvVar(MakeString("NOPE")));
    Put("env.long", GetEnvVar(MakeString("LONGVALUE")));
    Put("program", ProgramPath());

    ProbeSearch("search.all", "C:\\DATA\\*.*", 0x3F);
    ProbeSearch("search.files", "C:\\DATA\\*.*", 0x00);
    ProbeSearch("search.mask", "C:\\DATA\\B*.*", 0x3F);
    ProbeSearch("search.none", "C:\\DATA\\Q*.*", 0x3F);
    ProbeSearch("search.nodir", "C:\\NODIR\\*.*", 0x3F);
    ProbeSearch("search.label", "C:\\*.*", 0x08);

    PutNumber("chdir.nodrive", ChangeDir(MakeString("Q:")));
    PutNumber("chdir.nodir", ChangeDir(MakeString("C:\\NOPE")));
    PutNumber("chdir.drive", ChangeDir(MakeString("d:")));
    Put("chdir.drive.cwd", GetCurrentDir(0));
    PutNumber("chdir.full", ChangeDir(MakeString("C:\\DATA")));
    Put("chdir.full.cwd", GetCurrentDir(0));

    ProbeFiles();
    ProbeConsole();
    CloseFile(Out);
    EndProgram(0);
}
