// What every fuzz target shares: reading the fuzzer's bytes, a fresh
// machine and core for each input, the invariants checked after every
// step, and small reference models of the rules the targets compare with.
#pragma once
#include <stddef.h>
#include <stdint.h>
#include <functional>
#include <string>
#include <vector>
#include "platform/sim/sim_machine.h"
#include "text/short_string.h"

namespace fuzz {

// The fuzzer's bytes, taken from the front. Past the end every read gives
// zeros or empty text, so any input is a valid one.
struct Input {
    const uint8_t* data;
    size_t size;
    size_t at = 0;

    bool Done() const { return at >= size; }
    uint8_t Byte() { return at < size ? data[at++] : 0; }
    uint32_t Word32();
    std::string Bytes(size_t count);
    // A length byte, then that many bytes (fewer at the end of the input).
    std::string Text() { return Bytes(Byte()); }
    std::string Rest() { return Bytes(size - (at < size ? at : size)); }
};

// Mostly the full heap; now and then a small one, so that the tables and the
// file list run out of room.
uint16_t HeapSizeOf(uint8_t selector);

// A fresh simulated PC (drive C:, its root current, program C:\KESTO.COM),
// the heap re-initialised with the given size, every core table empty and
// the console open.
void FreshState(uint16_t heapSize);

// Bytes outside printable ASCII (and the backslash) as \xNN.
std::string Escaped(const std::string& s);
// With KESTO_FUZZ_TRACE set in the environment, the targets describe each
// step on the standard error, for reading a finding.
bool Tracing();
void Trace(const std::string& what, bool withScreen);
// Stops the fuzzer with a finding, and shows the screen.
[[noreturn]] void Fail(const char* where, const std::string& what);
// The message is only built when the check fails: the checks run on every
// input and must stay cheap.
#define FUZZ_CHECK(condition, where, what)               \
    do {                                                 \
        if (!(condition)) ::fuzz::Fail((where), (what)); \
    } while (0)

// The tables' counts and slots, the heap's free list, the blocks that the
// history, the aliases and the file list hold (inside the arena, apart,
// their sizes adding up to what the heap has handed out), the cursor on
// the screen. After a normal return the text colour must be 7 again.
void CheckInvariants(const char* where, bool normalReturn);
// Releases whatever the tables still hold and checks that the heap is
// whole again: nothing handed out, the largest free block back at the
// start figure.
void ReleaseTablesAndCheck(const char* where);

// How a piece of the core ended. A fatal stop must have written exactly one
// run-time error line with its code; a Ctrl-Break ends with 255.
struct Ending {
    sim::SessionEnd how;
    int exitCode;
    uint16_t errorCode;  // from the run-time error line, when there is one
};
Ending RunChecked(const char* where, const std::function<void()>& body);

ShortString Short(const std::string& s);
// Up to three characters of text as the colour file can give them: no "#",
// which the file's comments take away.
std::string ColorFileExtension(const std::string& text);
std::string Str(const ShortString& s);
// The file's bytes, or false when it does not exist.
bool ReadFile(const std::string& path, std::string& bytes);
void PutFile(const std::string& path, const std::string& bytes);
void AddFault(sim::Op op, uint16_t code, const std::string& pattern, int nth);

// The settings-file fault of a loader target, chosen by two bytes: none, or
// one operation on the file (open, read, close) or on the save's temporary
// file (create, write, close) or a rename of the save, failing with one of the
// codes a disk gives (2, 3, 5, 101, 150 to 162), every time or only once.
struct FileFault {
    enum Kind { None, Open, Read, Close, Create, Write, CloseSaved, Replace } kind = None;
    uint16_t code = 0;
    int nth = 0;
    bool DuringLoad() const { return kind == Read || kind == Close; }
    bool DuringSave() const { return kind >= Create; }
};
FileFault ChooseFileFault(uint8_t mode, uint8_t detail, const std::string& fileName);
// The temporary file of a settings file's save: C:\KESTO.HST gives C:\KESTO.H$0.
std::string TemporaryOf(const std::string& path);

// Reference models, written from the rules rather than from the code.
// The lines of a settings file after reading and cleaning, empty ones left
// out.
std::vector<std::string> SettingsLines(const std::string& bytes);
// A whole number as the shell reads it from a line.
bool ParseNumber(const std::string& text, int32_t& value);
std::string LowerGerman(std::string s);
std::string UpperGerman(std::string s);
std::string DisplayForm(std::string s);

// Text as it can reach the shell: names and labels without control
// characters; history lines without CR, LF and Ctrl-Z (the bell and
// backspace of a hand-edited history file stay).
std::string DosNameBytes(std::string s);
// A name as DOS would make it from the bytes: 8.3, without the characters
// DOS refuses; empty when nothing is left of the name.
std::string DosFileName(const std::string& raw);
std::string ReachableHistoryLine(std::string s);

// Builds files and directories from the input: names from a small set (so
// that names share beginnings and completions have work to do), now and
// then one made of any bytes, in a tree a few levels deep. Gives the
// directories made, the root first.
std::vector<std::string> BuildDirectory(Input& in, int entries);

}  // namespace fuzz
