#include "input/completion.h"
#include "input/prompt.h"
#include "listing/file_colors.h"
#include "platform/console.h"

namespace {
bool IsProgramOrDirectory(const FindRecord& found) {
    if (found.Attr & AttrDirectory) return true;
    ShortString name = FoundName(found);
    return HoldsAnyText(name, ProgramExtensions, 1);
}

// Cuts prefix to the longest common beginning of itself and name,
// comparing from the back.
[[gnu::noinline]] void FoldIntoPrefix(ShortString& prefix, const ShortString& name) {
    CutTo(prefix, name.Length);
    for (uint16_t i = prefix.Length; i >= 1; --i)
        if (prefix.Text[i - 1] != name.Text[i - 1]) prefix.Length = static_cast<uint8_t>(i - 1);
}
}  // namespace

void AddCandidate(CompletionState& state, const FindRecord& found) {
    ShortString name = FoundName(found);
    bool directory = (found.Attr & AttrDirectory) != 0;
    ++state.CandidateCount;
    if (state.ListingMode) {
        if (state.CandidateCount == 1) WriteConsoleLineEnd();
        ShortString written = WriteColoredName(name, 0, directory);
        for (uint16_t n = written.Length; n < 16; ++n) WriteConsoleChar(' ');
    }
    // The first candidate starts the prefix. An empty prefix later on is
    // the common beginning of names that share none (a typed "?" or "*"),
    // and must stay empty rather than take the next name whole.
    if (state.CandidateCount == 1) state.CommonPrefix = name;
    else FoldIntoPrefix(state.CommonPrefix, name);
    if (state.CandidateCount == 1 && directory && SameString(state.CommonPrefix, name))
        AppendChar(state.CommonPrefix, '/');
}

void FindCandidates(CompletionState& state, EditState& edit) {
    state.CandidateCount = 0;
    state.CommonPrefix.Length = 0;
    SetText(state.SearchPattern, FindChar(state.NamePart, '.') ? "*" : "*.*");
    ShortString mask = state.DirPart;
    Append(mask, state.NamePart);
    Append(mask, state.SearchPattern);
    FindRecord found;
    uint16_t code = SearchFirst(mask, 0x3F | SearchNamesOnly, found);
    if (code != 0 && IsDotName(state.NamePart))
        AppendChar(state.NamePart, '/');
    while (code == 0) {
        bool take;
        if (state.IsFirstWord) take = IsProgramOrDirectory(found);
        else if (state.IsDirCommand) take = (found.Attr & AttrDirectory) != 0;
        else take = true;
        if (take) AddCandidate(state, found);
        code = SearchNext(found);
    }
    if (state.ListingMode && state.CandidateCount != 0) {
        if (CursorColumn() != 1) WriteConsoleLineEnd();
        WritePrompt(edit);
        // The line is drawn again after the new prompt.
        edit.StartRow = CursorRow();
        edit.DrawnLength = 0;
    }
    // The bell for none or several; several keep an empty part empty.
    if (state.CandidateCount != 1) WriteConsoleChar(7);
    if (state.CandidateCount == 1 || (state.CandidateCount > 1 && state.NamePart.Length))
        state.NamePart = state.CommonPrefix;
}

[[gnu::noinline]] void CompleteName(EditState& edit) {
    ShortString& line = edit.LineText;
    if (edit.CursorPos <= line.Length && line.Text[edit.CursorPos - 1] != ' ') return;
    CompletionState state;
    state.ListingMode = edit.ListingMode;
    ShortString left = CopyPart(line, 1, static_cast<uint8_t>(edit.CursorPos > 255 ? 255 : edit.CursorPos));
    state.Tail = CopyPart(line, static_cast<uint8_t>(edit.CursorPos > 255 ? 255 : edit.CursorPos), 255);
    if (edit.CursorPos > line.Length) state.Tail.Length = 0;
    // Head takes the left part up to its last blank.
    uint8_t blank = left.Length;
    while (blank > 0 && left.Text[blank - 1] != ' ') --blank;
    state.Head = left;
    CutTo(state.Head, blank);
    DeleteChars(left, 1, blank);
    state.CurrentWord = left;
    state.IsFirstWord = state.Head.Length == 0;
    state.IsDirCommand = HoldsAnyText(state.Head, "cd\0chdir\0rd\0rmdir\0", 1);
    uint8_t split = state.CurrentWord.Length;
    while (split > 0) {
        uint8_t c = state.CurrentWord.Text[split - 1];
        if (c == '/' || c == ':' || c == '\\') break;
        --split;
    }
    state.DirPart = state.CurrentWord;
    CutTo(state.DirPart, split);
    // What follows the split; counted from the front, a split in the 255th
    // place would wrap to the whole word.
    state.NamePart = state.CurrentWord;
    DeleteChars(state.NamePart, 1, split);
    FindCandidates(state, edit);
    // An empty word with nothing to put in leaves the line as it was: joining
    // the parts would double the blank under the cursor, which stands in both.
    if (state.CurrentWord.Length == 0 && state.NamePart.Length == 0) return;
    line = state.Head;
    Append(line, state.DirPart);
    Append(line, state.NamePart);
    Append(line, state.Tail);
}
