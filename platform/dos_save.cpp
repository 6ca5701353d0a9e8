// The save of a settings file where the system cannot replace a file in one
// step (DOS, and the simulated PC that behaves as DOS does). In order:
//   1. the new content goes into a temporary file made anew, and is closed;
//   2. the old file is renamed aside;
//   3. the temporary file is renamed into its place;
//   4. the old file is deleted.
// Power lost at any point leaves either the old or the new file whole; the
// next start puts the names right before it reads the file.
//
// The names tell which file they belong to: for KESTO.HST the temporary is
// KESTO.H$0 and the old file aside KESTO.H~0 (KESTO.A$0, KESTO.A~0 for the
// aliases). A name held by something that is not ours (a directory, a
// read-only or hidden file) is passed over for the next digit, up to 9.
//
// KESTO.H!0 is the rescue: a whole new history file that the DOS program
// keeps there while its image is out of memory and deletes once the image
// is back. Found at the next start, it tells that the image never came
// back: it takes the file's place as a finished save would, if it holds
// at least its header (an empty one is never used).
//
// A file counts as written only once its length, read back after the
// close, is every byte written: DOSBox on a full host disk says a write
// went through and drops it at the close.
#include "platform/backend.h"
#include "platform/dos.h"

const char RescueHeader[17] = "# history file\r\n";

// DOS keeps the settings files beside the program.
ShortString SettingsFolder(const char*) {
    ShortString none;
    none.Length = 0;
    return none;
}

namespace {
const char NewMark = '$', OldMark = '~', RescueMark = '!';
char TemporaryDigit;  // of the save under way

// The target's name with the last two places of its extension replaced.
[[gnu::noinline]] void SaveName(char* out, const char* target, char mark, char digit) {
    uint8_t n = 0;
    while ((out[n] = target[n]) != 0) ++n;
    out[n - 2] = mark;
    out[n - 1] = digit;
}

enum ScanFor : uint8_t { ScanLeftover, ScanRemove, ScanFree };

// Goes through the names of the kind, digit by digit: the first plain
// file (as only a save leaves one), or the first name nothing holds, is
// left in `name` and its digit given; ScanRemove deletes every plain file.
char Scan(const char* target, char mark, char* name, ScanFor what) {
    for (char d = '0'; d <= '9'; ++d) {
        SaveName(name, target, mark, d);
        uint8_t attr;
        uint16_t code = BackendAttributes(name, attr);
        bool plain = code == 0 && !(attr & (AttrReadOnly | AttrHidden | AttrSystem | AttrVolumeLabel | AttrDirectory));
        if (what == ScanFree ? code == 0 : !plain) continue;
        if (what != ScanRemove) return d;
        BackendDelete(name);
    }
    return 0;
}
// Steps 2 to 4 for a whole new file under the name fresh.
uint16_t PutInPlace(const char* fresh, const char* target) {
    PathName aside;
    uint8_t attr;
    bool stepped = BackendAttributes(target, attr) == 0;
    if (stepped) {
        if (!Scan(target, OldMark, aside.Text, ScanFree)) return 5;
        if (uint16_t code = BackendRename(target, aside.Text)) return code;
    }
    uint16_t code = BackendRename(fresh, target);
    if (code) {
        if (stepped) BackendRename(aside.Text, target);
        return code;
    }
    if (stepped) BackendDelete(aside.Text);
    return 0;
}

// The temporary of the save under way, checked to hold `length` bytes.
uint16_t CheckedTemporary(char* fresh, const char* target, uint32_t length) {
    SaveName(fresh, target, NewMark, TemporaryDigit);
    uint32_t found;
    uint16_t code = BackendFileLength(fresh, found);
    return code ? code : found == length ? 0 : 101;
}
}  // namespace

// With the file there, whatever is left of a save is stale. Without it, a
// save stopped between steps 2 and 3: its temporary was closed before the
// old file stepped aside, so it is whole and takes the place; with none,
// the old file comes back. A temporary alone may be cut short: it goes.
void BackendTidySave(const char* target) {
    PathName name, aside;
    uint8_t attr;
    SaveName(name.Text, target, RescueMark, '0');
    if (BackendAttributes(name.Text, attr) == 0 && !(attr & (AttrReadOnly | AttrDirectory))) {
        uint32_t length;
        // One left empty or cut short by a drive that dropped what it was
        // given is never put in place.
        if (BackendFileLength(name.Text, length) || length < sizeof RescueHeader - 1)
            BackendDelete(name.Text);
        else if (BackendAttributes(target, attr) != 0 || !(attr & AttrReadOnly))
            PutInPlace(name.Text, target);
    }
    bool present = BackendAttributes(target, attr) == 0;
    bool stepped = !present && Scan(target, OldMark, aside.Text, ScanLeftover);
    if (stepped) present = BackendRename(Scan(target, NewMark, name.Text, ScanLeftover) ? name.Text : aside.Text, target) == 0;
    if (present) Scan(target, OldMark, name.Text, ScanRemove);
    if (present || !stepped) Scan(target, NewMark, name.Text, ScanRemove);
}

// A directory with no room for another entry: FreeDOS says "too many open
// files" (4) for it; with a handle to spare (NUL opens) it is the directory.
uint16_t BackendCreateTemporary(const char* target, int16_t& handle, uint32_t& room) {
    PathName name;
    TemporaryDigit = Scan(target, NewMark, name.Text, ScanFree);
    if (!TemporaryDigit) return 80;
    uint16_t code = BackendCreateNew(name.Text, handle);
    int16_t probe;
    if (code == 4 && BackendOpenRead("NUL", probe) == 0) {
        BackendClose(probe);
        code = 101;
    }
    // Only once the drive has answered: FreeDOS asked for the free space
    // of a drive with no disk in it reports a bad FAT without end.
    if (!code) room = BackendRoom(target);
    return code;
}

uint16_t BackendPutTemporaryInPlace(const char* target, uint32_t length) {
    PathName fresh;
    if (uint16_t code = CheckedTemporary(fresh.Text, target, length)) return code;
    return PutInPlace(fresh.Text, target);
}

uint16_t BackendTemporaryToRescue(const char* target, uint32_t length) {
    PathName fresh, rescue;
    if (uint16_t code = CheckedTemporary(fresh.Text, target, length)) return code;
    SaveName(rescue.Text, target, RescueMark, '0');
    BackendDelete(rescue.Text);
    return BackendRename(fresh.Text, rescue.Text);
}

void BackendDropRescue(const char* target) {
    PathName rescue;
    SaveName(rescue.Text, target, RescueMark, '0');
    BackendDelete(rescue.Text);
}

void BackendDropTemporary(const char* target) {
    PathName fresh;
    SaveName(fresh.Text, target, NewMark, TemporaryDigit);
    BackendDelete(fresh.Text);
}
