// Text files over the backend's handles: a 128-byte buffer each way, the
// line rules of the settings files, and the fatal stop on every failure
// but the opening for reading.
#include "platform/backend.h"
#include "platform/console.h"
#include "platform/dos.h"
#include "platform/run_error.h"

namespace {
uint16_t PendingIoError = 0;

// A failing operation on a file being written removes what it wrote, so
// that no half-written file is left behind, then stops the run.
[[noreturn]] void Fail(TextFile& file, uint16_t code, uint8_t step) {
    if (file.Mode == TextFileWriting) {
        BackendClose(file.Handle);
        if (file.Temporary) BackendDropTemporary(file.Name.Text); else BackendDelete(file.Name.Text);
    }
    file.Mode = TextFileClosed;
    StopWithRunError(code, file.Module, step);
}

// False for a name too long to hold: it is refused as DOS refuses a path
// it cannot take (3), never cut to the name of another file. The file is
// then left with no name at all.
bool SetName(TextFile& file, const ShortString& name) {
    if (ToZeroTerminated(name, file.Name.Text, sizeof file.Name.Text)) return true;
    file.Name.Text[0] = 0;
    return false;
}

const uint16_t PathTooLong = 3;

// The record named, closed and empty; false as SetName gives.
[[gnu::noinline]] bool Prepare(TextFile& file, const ShortString& name, uint8_t module) {
    file.Module = module;
    file.Mode = TextFileClosed;
    file.BufferPos = file.BufferEnd = 0;
    file.AtEndOfData = 0;
    return SetName(file, name);
}

// The next byte without taking it; false at the end of the data.
[[gnu::noinline]] bool PeekByte(TextFile& file, uint8_t& b, uint8_t step) {
    if (file.BufferPos >= file.BufferEnd) {
        if (file.AtEndOfData) return false;
        uint16_t got = 0;
        uint16_t code = BackendRead(file.Handle, file.Buffer, sizeof file.Buffer, got);
        if (code) Fail(file, code, step);
        file.BufferPos = 0;
        file.BufferEnd = static_cast<uint8_t>(got);
        if (got == 0) {
            file.AtEndOfData = 1;
            return false;
        }
    }
    b = file.Buffer[file.BufferPos];
    return true;
}
}  // namespace

void OpenForReading(TextFile& file, const ShortString& name, uint8_t module) {
    bool named = Prepare(file, name, module);
    PendingIoError = named ? BackendOpenRead(file.Name.Text, file.Handle) : PathTooLong;
    if (PendingIoError == 0) file.Mode = TextFileReading;
}

namespace {
void Create(TextFile& file, const ShortString& name, uint8_t module, uint8_t temporary) {
    bool named = Prepare(file, name, module);
    file.Temporary = temporary;
    file.Written = 0;
    file.Room = 0xFFFFFFFF;
    uint16_t code = !named ? PathTooLong : temporary ? BackendCreateTemporary(file.Name.Text, file.Handle, file.Room) : BackendCreate(file.Name.Text, file.Handle);
    if (code == 101) {
        // No file was made: the disk or its directory has no room for one.
        WriteMessageStart("no room for ");
        WriteConsoleText(file.Name.Text);
        WriteLine(": the disk or its directory is full");
    }
    if (code) StopWithRunError(code, module, StepCreate);
    file.Mode = TextFileWriting;
}
}  // namespace

void CreateForWriting(TextFile& file, const ShortString& name, uint8_t module) { Create(file, name, module, 0); }

void CreateTemporary(TextFile& file, const ShortString& target, uint8_t module) { Create(file, target, module, 1); }

void PutTemporaryInPlace(TextFile& file) {
    uint16_t code = BackendPutTemporaryInPlace(file.Name.Text, file.Written);
    if (code) {
        BackendDropTemporary(file.Name.Text);
        StopWithRunError(code, file.Module, StepReplace);
    }
}

void TidySave(TextFile& file, const ShortString& target) {
    if (SetName(file, target)) BackendTidySave(file.Name.Text);
}

[[gnu::noinline]] uint16_t FileAttributes(const TextFile& file, uint8_t& attr) {
    return file.Name.Text[0] ? BackendAttributes(file.Name.Text, attr) : PathTooLong;
}

// A record left without a name names no file, which the backend reports.
uint16_t FileStamp(const TextFile& file, uint32_t& time, int32_t& size) {
    return BackendFileStamp(file.Name.Text, time, size);
}

bool AtEnd(TextFile& file) {
    uint8_t b;
    if (!PeekByte(file, b, StepAtEnd)) return true;
    return b == 26;
}

ShortString ReadLine(TextFile& file) {
    ShortString line;
    line.Length = 0;
    uint8_t b;
    while (PeekByte(file, b, StepRead) && b != 26) {
        ++file.BufferPos;
        if (b == 13 || b == 10) {
            if (b == 13 && PeekByte(file, b, StepRead) && b == 10) ++file.BufferPos;
            break;
        }
        if (line.Length < 255) line.Text[line.Length++] = b;
    }
    return line;
}

void FlushTextFile(TextFile& file) {
    uint8_t n = file.BufferPos;
    if (n == 0) return;
    file.BufferPos = 0;
    // Never more than the disk said it can take: given more, DOSBox
    // writes it over the root directory of a full disk image.
    uint16_t code = n > file.Room - file.Written ? 101 : BackendWriteFile(file.Handle, file.Buffer, n);
    file.Written += n;
    if (code) Fail(file, code, StepWrite);
}

void CloseFile(TextFile& file) {
    if (file.Mode == TextFileWriting) FlushTextFile(file);
    uint16_t code = BackendClose(file.Handle);
    if (code) Fail(file, code, StepClose);
    file.Mode = TextFileClosed;
}

[[gnu::noinline]] uint16_t TakeIoError() {
    uint16_t code = PendingIoError;
    PendingIoError = 0;
    return code;
}

uint16_t DeleteFile(const ShortString& name) {
    PathName z;
    if (!ToZeroTerminated(name, z.Text, sizeof z.Text)) return PathTooLong;
    return BackendDelete(z.Text);
}

[[gnu::noinline]] ShortString FoundName(const FindRecord& record) {
    ShortString name;
    name.Length = record.Name[0] > 12 ? 12 : record.Name[0];
    CopyBytes(name.Text, record.Name + 1, name.Length);
    return name;
}
