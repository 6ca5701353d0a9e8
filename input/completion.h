// Name completion for the Tab key: the word at the cursor is completed
// from the directory it names; a Tab right after a Tab lists the
// candidates in their file colours.
#pragma once
#include <stdint.h>
#include "input/edit_state.h"
#include "platform/dos.h"
#include "text/short_string.h"

struct CompletionState {
    ShortString Head;          // the words before the word being completed, with their blanks
    ShortString CurrentWord;
    ShortString DirPart;       // CurrentWord up to its last "/", ":" or "\"
    ShortString NamePart;      // the rest; the completion replaces it
    ShortString Tail;          // from the cursor to the end of the line
    bool IsFirstWord;
    bool IsDirCommand;
    bool ListingMode;          // copied from the editor
    ShortString SearchPattern;
    uint16_t CandidateCount;
    ShortString CommonPrefix;
};

void CompleteName(EditState& edit);
void FindCandidates(CompletionState& state, EditState& edit);
void AddCandidate(CompletionState& state, const FindRecord& found);
