/*
 * Gathers what a search finds into a linked list on the heap and writes it out with names in
 * colour. CollectFiles hands each find to AppendFileEntry, which links it behind ListEnd, so the
 * output keeps the search order. ListEnd is the one tail for whichever list is passed, so only one
 * list can be built at a time. CollectFiles does not empty FileList, so the caller frees it first.
 */
#include "listing/directory_listing.h"
#include "listing/file_colors.h"
#include "listing/ls_command.h"
#include "platform/console.h"
#include "platform/dos.h"
#include "platform/heap.h"

FileEntry* FileList = nullptr;

namespace {
// The last entry, so that appending does not walk the list each time.
FileEntry* ListEnd = nullptr;

void FillEntry(FileEntry& entry, const uint8_t* name, uint16_t attr, uint32_t time, uint32_t size) {
    // FileName has room for the length byte and 12 characters; a larger length would make the copy
    // run past it.
    uint8_t length = name[0] > 12 ? 12 : name[0];
    entry.FileName[0] = length;
    CopyBytes(entry.FileName + 1, name + 1, length);
    entry.FileAttr = attr;
    entry.FileTime = time;
    entry.FileSize = size;
    entry.Next = nullptr;
}

[[gnu::noinline]] void PrintEntries(const FileEntry* list) {
    for (; list; list = list->Next) PrintFileEntry(*list);
}
}  // namespace

void AppendFileEntry(FileEntry*& list, const uint8_t* name, uint16_t attr, uint32_t time, uint32_t size) {
    FileEntry* entry = static_cast<FileEntry*>(AllocateBlock(sizeof(FileEntry)));
    if (!entry) {
        // With no heap block to be had, the entry is built on the stack. The list goes out before
        // it to keep the search order, and freeing leaves the list null, so the next find starts a
        // new one.
        FileEntry found;
        FillEntry(found, name, attr, time, size);
        PrintEntries(list);
        FreeFileList(list);
        PrintFileEntry(found);
        return;
    }
    FillEntry(*entry, name, attr, time, size);
    if (!list) list = entry; else ListEnd->Next = entry;
    ListEnd = entry;
}

void CollectFiles() {
    FindRecord found;
    uint16_t code = SearchFirst(LsOptions.FileMask, 0x3F, found);
    while (code == 0) {
        AppendFileEntry(FileList, found.Name, found.Attr, found.Time, found.Size);
        code = SearchNext(found);
    }
}

void PrintFileEntry(const FileEntry& entry) {
    ShortString name;
    name.Length = entry.FileName[0];
    CopyBytes(name.Text, entry.FileName + 1, name.Length);
    bool directory = (entry.FileAttr & AttrDirectory) != 0;
    uint8_t format = LsOptions.Format;
    // Up to 12 characters and one mark make 13, so a width of 14 leaves at least one blank in
    // front.
    bool wide = format == FormatVertical || format == FormatCommas || format == FormatLong;
    ShortString written = WriteColoredName(name, wide ? 14 : 0, directory);
    (void)written;  // named: an unnamed result would get a stack place aligned at great cost
    if (format == FormatVertical) {
        WriteConsoleText("  ");
    } else if (format == FormatCommas) {
        WriteConsoleText(", ");
    } else {
        if (format == FormatLong) {
            // Ten digits would fill the field: a blank more keeps them off the name.
            WriteUnsigned(ConsoleOutput, entry.FileSize, entry.FileSize >= 1000000000u ? 11 : 10);
        }
        WriteConsoleLineEnd();
    }
}

void PrintFileList() { PrintEntries(FileList); }

void FreeFileList(FileEntry*& list) {
    while (list) {
        FileEntry* next = list->Next;
        ReleaseBlock(list, sizeof(FileEntry));
        list = next;
    }
    ListEnd = nullptr;
}
