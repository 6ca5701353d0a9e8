// Text files over the backend's handles: a 128-byte buffer each way, the
// line rules of the settings files, and the fatal stop on every failure
// but the opening for reading.
#include "platform/backend.h"
#include "platform/dos.h"
#include "platform/run_error.h"

namespace {
uint16_t PendingIoError = 0;

// A failing operation on a file being written removes what it wrote, so
// that no half-written file is left behind, then stops the run.
[[noreturn]] void Fail(TextFile& file, uint16_t code, uint8_t step) {
    if (file.Mode == TextFileWriting) {
        BackendClose(file.Handle);
        if (file.Temporary) BackendDropTemporary(file.Name); else BackendDelete(file.Name);
    }
    file.Mode = TextFileClosed;
    StopWithRunError(code, file.Module, step);
}

// False for a name too long to hold: it is refused as DOS refuses a path
// it cannot take (3), never cut to the name of another file. The file is
// then left with no name at all.
bool SetName(TextFile& file, const ShortString& name) {
    if (ToZeroTerminated(name, file.Name, sizeof file.Name)) return true;
    file.Name[0] = 0;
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
    PendingIoError = named ? BackendOpenRead(file.Name, file.Handle) : PathTooLong;
    if (PendingIoError == 0) file.Mode = TextFileReading;
}

namespace {
void Create(TextFile& file, const ShortString& name, uint8_t module, uint8_t temporary) {
    bool named = Prepare(file, name, module);
    file.Temporary = temporary;
    uint16_t code = !named ? PathTooLong : temporary ? BackendCreateTemporary(file.Name, file.Handle) : BackendCreate(file.Name, file.Handle);
    if (code) StopWithRunError(code, module, StepCreate);
    file.Mode = TextFileWriting;
}
}  // namespace

void CreateForWriting(TextFile& file, const ShortString& name, uint8_t module) { Create(file, name, module, 0); }

void CreateTemporary(TextFile& file, const ShortString& target, uint8_t module) { Create(file, target, module, 1); }

void PutTemporaryInPlace(TextFile& file) {
    uint16_t code = BackendPutTemporaryInPlace(file.Name);
    if (code) {
        BackendDropTemporary(file.Name);
        StopWithRunError(code, file.Module, StepReplace);
    }
}

void TidySave(TextFile& file, const ShortString& target) {
    if (SetName(file, target)) BackendTidySave(file.Name);
}

[[gnu::noinline]] uint16_t FileAttributes(const TextFile& file, uint8_t& attr) {
    return file.Name[0] ? BackendAttributes(file.Name, attr) : PathTooLong;
}

// A record left without a name names no file, which the backend reports.
uint16_t FileStamp(const TextFile& file, uint32_t& time, int32_t& size) {
    return BackendFileStamp(file.Name, time, size);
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
    if (file.BufferPos == 0) return;
    uint16_t code = BackendWriteFile(file.Handle, file.Buffer, file.BufferPos);
    file.BufferPos = 0;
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
    char z[sizeof(TextFile::Name)];
    if (!ToZeroTerminated(name, z, sizeof z)) return PathTooLong;
    return BackendDelete(z);
}

[[gnu::noinline]] ShortString FoundName(const FindRecord& record) {
    ShortString name;
    name.Length = record.Name[0] > 12 ? 12 : record.Name[0];
    CopyBytes(name.Text, record.Name + 1, name.Length);
    return name;
}
