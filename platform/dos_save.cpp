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
// back: it takes the file's place as a finished save would.
#include "platform/backend.h"
#include "platform/dos.h"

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
    char aside[sizeof(TextFile::Name)];
    uint8_t attr;
    bool stepped = BackendAttributes(target, attr) == 0;
    if (stepped) {
        if (!Scan(target, OldMark, aside, ScanFree)) return 5;
        if (uint16_t code = BackendRename(target, aside)) return code;
    }
    uint16_t code = BackendRename(fresh, target);
    if (code) {
        if (stepped) BackendRename(aside, target);
        return code;
    }
    if (stepped) BackendDelete(aside);
    return 0;
}
}  // namespace

// With the file there, whatever is left of a save is stale. Without it, a
// save stopped between steps 2 and 3: its temporary was closed before the
// old file stepped aside, so it is whole and takes the place; with none,
// the old file comes back. A temporary alone may be cut short: it goes.
void BackendTidySave(const char* target) {
    char name[sizeof(TextFile::Name)], aside[sizeof(TextFile::Name)];
    uint8_t attr;
    SaveName(name, target, RescueMark, '0');
    if (BackendAttributes(name, attr) == 0 && !(attr & (AttrReadOnly | AttrDirectory)) &&
        (BackendAttributes(target, attr) != 0 || !(attr & AttrReadOnly)))
        PutInPlace(name, target);
    bool present = BackendAttributes(target, attr) == 0;
    bool stepped = !present && Scan(target, OldMark, aside, ScanLeftover);
    if (stepped) present = BackendRename(Scan(target, NewMark, name, ScanLeftover) ? name : aside, target) == 0;
    if (present) Scan(target, OldMark, name, ScanRemove);
    if (present || !stepped) Scan(target, NewMark, name, ScanRemove);
}

uint16_t BackendCreateTemporary(const char* target, int16_t& handle) {
    char name[sizeof(TextFile::Name)];
    TemporaryDigit = Scan(target, NewMark, name, ScanFree);
    if (!TemporaryDigit) return 80;
    return BackendCreateNew(name, handle);
}

uint16_t BackendPutTemporaryInPlace(const char* target) {
    char fresh[sizeof(TextFile::Name)];
    SaveName(fresh, target, NewMark, TemporaryDigit);
    return PutInPlace(fresh, target);
}

uint16_t BackendTemporaryToRescue(const char* target) {
    char fresh[sizeof(TextFile::Name)], rescue[sizeof(TextFile::Name)];
    SaveName(fresh, target, NewMark, TemporaryDigit);
    SaveName(rescue, target, RescueMark, '0');
    BackendDelete(rescue);
    return BackendRename(fresh, rescue);
}

void BackendDropRescue(const char* target) {
    char rescue[sizeof(TextFile::Name)];
    SaveName(rescue, target, RescueMark, '0');
    BackendDelete(rescue);
}

void BackendDropTemporary(const char* target) {
    char fresh[sizeof(TextFile::Name)];
    SaveName(fresh, target, NewMark, TemporaryDigit);
    BackendDelete(fresh);
}
