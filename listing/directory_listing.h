// The second half of ls: every entry the search finds for the mask, kept
// in a list on the heap in search order, printed in the chosen format.
#pragma once
#include <stdint.h>

struct FileEntry {
    uint8_t FileName[13];  // length byte and up to 12 characters, as the search gives it
    uint32_t FileTime;
    uint32_t FileSize;
    uint16_t FileAttr;
    FileEntry* Next;
};

extern FileEntry* FileList;

// Builds the list for LsOptions.FileMask. Should the heap run out, what the
// list holds is printed and released, the new entry printed too, and the
// search goes on: the output is the same, and no entry is lost.
void CollectFiles();
void AppendFileEntry(FileEntry*& list, const uint8_t* name, uint16_t attr, uint32_t time, uint32_t size);
void PrintFileList();
void PrintFileEntry(const FileEntry& entry);
void FreeFileList(FileEntry*& list);
