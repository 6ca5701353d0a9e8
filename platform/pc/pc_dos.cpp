// The DOS services through int 21h: directory searches, drives and
// directories, the environment, program runs and the files under the
// shared text-file layer.
#include "platform/backend.h"
#include "platform/dos.h"
#include "platform/pc/dos_call.h"
#include "platform/pc/pc_swap.h"
#include "platform/pc/real_mode.h"

uint16_t CallDos(DosRegisters& r) {
    bool carry;
    uint16_t si = r.SI, di = r.DI;
    CriticalErrorPending = 0;
    asm volatile("int $0x21"
                 : "+a"(r.AX), "+b"(r.BX), "+c"(r.CX), "+d"(r.DX), "+S"(si), "+D"(di), "=@ccc"(carry)
                 : : "memory");
    r.SI = si;
    r.DI = di;
    if (CriticalErrorPending) {
        CriticalErrorPending = 0;
        return static_cast<uint16_t>(150 + CriticalErrorNumber);
    }
    return carry ? r.AX : 0;
}

// The registers of the last Dos call, as DOS left them.
DosRegisters Registers;

uint16_t Dos(uint16_t ax, const void* dx, uint16_t cx, uint16_t bx, const void* pointer) {
    uint16_t p = NearOffset(pointer);
    Registers = DosRegisters{ax, bx, cx, NearOffset(dx), p, p};
    return CallDos(Registers);
}

namespace {
// The disk transfer area as DOS fills it on a search.
struct SearchArea {
    uint8_t State[21];
    uint8_t Attr;
    uint16_t Time;
    uint16_t Date;
    uint16_t SizeLow;
    uint16_t SizeHigh;
    char Name[13];
} __attribute__((packed));
static_assert(sizeof(SearchArea) == 43, "the DOS search record");
static_assert(offsetof(FindRecord, Attr) == sizeof(FindRecord::SearchState) &&
                  offsetof(FindRecord, Size) == offsetof(FindRecord, Time) + 4,
              "the record holds state and attribute, and time and size, as DOS does");


// The search's state goes in from the record (a next step needs it) and
// comes back out with what was found.
uint16_t RunSearch(uint16_t function, const char* mask, uint8_t attributes, FindRecord& record) {
    SearchArea area;
    CopyBytes(area.State, record.SearchState, sizeof area.State);
    Dos(0x1A00, &area);  // a program run leaves the DTA elsewhere
    uint16_t code = Dos(function, mask, attributes);
    if (code) return code;
    // The state and the attribute, then time, date and size: the packed
    // time and date, low word first, are the record's 32-bit time.
    CopyBytes(record.SearchState, area.State, sizeof record.SearchState + 1);
    CopyBytes(&record.Time, &area.Time, 8);
    uint8_t n = 0;
    while (n < 12 && area.Name[n]) {
        record.Name[n + 1] = static_cast<uint8_t>(area.Name[n]);
        ++n;
    }
    record.Name[0] = n;
    return 0;
}

uint8_t CurrentDrive() {
    Dos(0x1900);
    return static_cast<uint8_t>(Registers.AX);  // 0 = A
}

[[gnu::noinline]] uint8_t UpperLetter(uint8_t c) { return c >= 'a' && c <= 'z' ? static_cast<uint8_t>(c - 32) : c; }

bool IsSeparator(uint8_t c) { return c == '\\' || c == '/'; }

// The offset just past the zero that ends the text at segment:at.
uint16_t PastText(uint16_t segment, uint16_t at) {
    while (PeekByte(segment, at++)) {}
    return at;
}

// The offset of the environment block's first byte past the variables.
uint16_t EnvironmentEnd(uint16_t segment) {
    uint16_t at = 0;
    while (PeekByte(segment, at)) at = PastText(segment, at);
    return static_cast<uint16_t>(at + 1);
}

uint16_t EnvironmentSegment() { return *reinterpret_cast<volatile uint16_t*>(0x2C); }

// Up to 255 bytes of the zero-terminated text at segment:offset.
[[gnu::noinline]] ShortString FarText(uint16_t segment, uint16_t offset) {
    ShortString s;
    s.Length = 0;
    uint8_t c;
    while (s.Length < 255 && (c = PeekByte(segment, offset++)) != 0) s.Text[s.Length++] = c;
    return s;
}

}  // namespace

uint16_t OpenHandle(uint16_t ax, const char* name, int16_t& handle, uint16_t cx) {
    uint16_t code = Dos(ax, name, cx);
    handle = static_cast<int16_t>(Registers.AX);
    return code;
}

uint16_t SearchFirst(const ShortString& mask, uint8_t attributes, FindRecord& record) {
    char z[80];
    // A cut mask would search another directory.
    if (!ToZeroTerminated(mask, z, sizeof z)) return 3;
    return RunSearch(0x4E00, z, static_cast<uint8_t>(attributes & ~SearchNamesOnly), record);
}

[[gnu::noinline]] uint16_t SearchNext(FindRecord& record) {
    return RunSearch(0x4F00, nullptr, 0, record);
}

ShortString GetCurrentDir(uint8_t drive) {
    ShortString s;
    s.Text[0] = static_cast<uint8_t>('A' + (drive ? drive - 1 : CurrentDrive()));
    s.Text[1] = ':';
    s.Text[2] = '\\';
    // DOS writes the path straight behind "X:\": some (DOSBox) give more
    // than the 64 bytes of the book, and the string has room for any of it.
    uint8_t* path = s.Text + 3;
    // A drive that is not there reads as its root.
    if (Dos(0x4700, reinterpret_cast<const void*>(drive), 0, 0, path)) path[0] = 0;
    s.Text[254] = 0;
    uint8_t n = 3;
    while (s.Text[n]) ++n;
    s.Length = n;
    return s;
}

uint16_t ChangeDir(const ShortString& path) {
    char z[128];
    if (!ToZeroTerminated(path, z, sizeof z)) return 3;  // never a cut path
    if (path.Length >= 2 && path.Text[1] == ':') {
        uint8_t letter = UpperLetter(path.Text[0]);
        if (letter < 'A' || letter > 'Z') return 15;
        Dos(0x0E00, reinterpret_cast<const void*>(letter - 'A'));
        if (CurrentDrive() != letter - 'A') return 15;
        if (path.Length == 2) return 0;
    }
    return Dos(0x3B00, z);
}

ShortString ExpandPath(const ShortString& path) {
    uint8_t at = 0;
    uint8_t drive;  // 1 = A:
    if (path.Length >= 2 && path.Text[1] == ':') {
        drive = static_cast<uint8_t>(UpperLetter(path.Text[0]) - 'A' + 1);
        at = 2;
    } else {
        drive = static_cast<uint8_t>(CurrentDrive() + 1);
    }
    ShortString full = GetCurrentDir(drive);
    if (at < path.Length && IsSeparator(path.Text[at])) full.Length = 2;
    AppendChar(full, '\\');
    for (; at < path.Length; ++at) AppendChar(full, path.Text[at]);
    bool closing = IsSeparator(full.Text[full.Length - 1]);

    // Rebuilt in place behind "X:", part by part: "." dropped, ".." takes
    // the part before it away (never the root), empty parts skipped. The
    // rebuilt text never runs ahead of what is still to be read.
    uint8_t w = 2;
    for (uint8_t i = 2; i < full.Length;) {
        if (IsSeparator(full.Text[i])) {
            ++i;
            continue;
        }
        uint8_t start = i;
        while (i < full.Length && !IsSeparator(full.Text[i])) ++i;
        uint8_t n = static_cast<uint8_t>(i - start);
        if (full.Text[start] == '.' && (n == 1 || (n == 2 && full.Text[start + 1] == '.'))) {
            if (n == 2)
                while (w > 2 && full.Text[--w] != '\\') {}
            continue;
        }
        full.Text[w++] = '\\';
        while (start < i) full.Text[w++] = UpperLetter(full.Text[start++]);
    }
    if (w == 2 || closing) full.Text[w++] = '\\';
    full.Length = w;
    return full;
}

ShortString GetEnvVar(const ShortString& name) {
    uint8_t key[32];
    uint8_t n = name.Length < 31 ? name.Length : 31;
    for (uint8_t i = 0; i < n; ++i) key[i] = UpperLetter(name.Text[i]);
    uint16_t segment = EnvironmentSegment();
    uint16_t at = 0;
    while (n && PeekByte(segment, at)) {
        uint8_t i = 0;
        while (i < n && PeekByte(segment, static_cast<uint16_t>(at + i)) == key[i]) ++i;
        if (i == n && PeekByte(segment, static_cast<uint16_t>(at + n)) == '=') {
            ShortString value = FarText(segment, static_cast<uint16_t>(at + n + 1));
            // A value too long to hold reads as none: cut, it would name
            // another program or directory.
            if (PeekByte(segment, static_cast<uint16_t>(at + n + 1 + value.Length))) value.Length = 0;
            return value;
        }
        at = PastText(segment, at);
    }
    ShortString empty;
    empty.Length = 0;
    return empty;
}

ShortString ProgramPath() {
    ShortString empty;
    empty.Length = 0;
    Dos(0x3000);
    if (static_cast<uint8_t>(Registers.AX) < 3) return empty;  // DOS 2 keeps no path
    uint16_t segment = EnvironmentSegment();
    uint16_t at = EnvironmentEnd(segment);
    if (PeekWord(segment, at) == 0) return empty;
    return FarText(segment, static_cast<uint16_t>(at + 2));
}

[[gnu::noinline]] void RunProgram(const ShortString& path, const ShortString& tail) {
    char program[80];
    uint8_t tailBytes[128];  // length, up to 126 characters, CR
    if (!ToZeroTerminated(path, program, sizeof program)) return;  // a cut name is another program
    uint8_t n = tail.Length < 126 ? tail.Length : 126;
    tailBytes[0] = n;
    CopyBytes(tailBytes + 1, tail.Text, n);
    tailBytes[n + 1] = 13;
    SwapRunProgram(program, tailBytes);
}

uint16_t BackendOpenRead(const char* name, int16_t& handle) { return OpenHandle(0x3D00, name, handle); }

uint16_t BackendCreate(const char* name, int16_t& handle) { return OpenHandle(0x3C00, name, handle); }

uint16_t BackendRead(int16_t handle, uint8_t* buffer, uint16_t count, uint16_t& got) {
    uint16_t code = Dos(0x3F00, buffer, count, static_cast<uint16_t>(handle));
    got = code ? 0 : Registers.AX;
    return code;
}

uint16_t BackendWriteFile(int16_t handle, const uint8_t* buffer, uint16_t count) {
    if (count == 0) return 0;  // a write of 0 bytes would cut the file
    uint16_t code = Dos(0x4000, buffer, count, static_cast<uint16_t>(handle));
    if (code) return code;
    return Registers.AX == count ? 0 : 101;
}

uint16_t BackendClose(int16_t handle) { return Dos(0x3E00, nullptr, 0, static_cast<uint16_t>(handle)); }

uint16_t BackendDelete(const char* name) { return Dos(0x4100, name); }

uint16_t BackendCreateNew(const char* name, int16_t& handle) { return OpenHandle(0x5B00, name, handle); }

uint16_t BackendRename(const char* from, const char* to) { return Dos(0x5600, from, 0, 0, to); }


uint32_t BackendRoom(const char* name) {
    uint8_t drive = name[1] == ':' ? static_cast<uint8_t>(UpperLetter(name[0]) - 'A' + 1) : 0;
    // Sectors per cluster (FFFFh: no such drive), free clusters, bytes per
    // sector. Most drives give at most 2 GiB, but one with large sectors
    // or clusters (a DOSBox mount's -size) may pass 4 GiB: that is plenty.
    if (Dos(0x3600, reinterpret_cast<const void*>(drive)) || Registers.AX == 0xFFFF) return 0xFFFFFFFF;
    uint64_t room = static_cast<uint64_t>(static_cast<uint32_t>(Registers.AX) * Registers.CX) * Registers.BX;
    return room > 0xFFFFFFFF ? 0xFFFFFFFF : static_cast<uint32_t>(room);
}

uint16_t BackendAttributes(const char* name, uint8_t& attr) {
    uint16_t code = Dos(0x4300, name);
    attr = static_cast<uint8_t>(Registers.CX);
    return code;
}

// A search gives both in one call, and no handle is needed.
uint16_t BackendFileStamp(const char* name, uint32_t& time, int32_t& size) {
    FindRecord record;
    uint16_t code = RunSearch(0x4E00, name, AttrReadOnly | AttrHidden | AttrSystem, record);
    time = record.Time;
    size = record.Size;
    return code;
}

// The same search: its size is the length the directory entry gives.
uint16_t BackendFileLength(const char* name, uint32_t& length) {
    uint32_t time;
    int32_t size;
    uint16_t code = BackendFileStamp(name, time, size);
    length = static_cast<uint32_t>(size);
    return code;
}

void BackendWriteStandardOutput(const char* text, uint16_t count) { Dos(0x4000, text, count, 1); }
