#include "input/prompt.h"
#include "platform/console.h"
#include "platform/dos.h"
#include "text/conversions.h"

namespace {
// A directory that leaves no room for the label and the closing "\# "
// gives way at its front, visibly: "\...\" and as many of its last parts
// as fit, rather than losing its end.
void KeepRoomFor(ShortString& dir, uint8_t label) {
    uint16_t total = static_cast<uint16_t>(label + dir.Length + 3);
    if (total <= 255) return;
    uint16_t end = static_cast<uint16_t>(total - 255 + 4);
    while (end < dir.Length && dir.Text[end] != '\\') ++end;
    // The text from the "\" at `end` on stays, behind "\...".
    DeleteChars(dir, 2, static_cast<uint8_t>(end - 4));
    dir.Text[1] = dir.Text[2] = dir.Text[3] = '.';
}
}  // namespace

[[gnu::noinline]] ShortString BuildPromptText() {
    ShortString dir = GetCurrentDir(0);
    if (dir.Length >= 2 && dir.Text[1] == ':') {
        // The label is searched for in the root by name, so that the shell
        // never leaves the current directory, whatever its path.
        ShortString mask = CopyPart(dir, 1, 2);
        AppendText(mask, "\\*.*");
        FindRecord found;
        ShortString label;
        if (SearchFirst(mask, 0x08, found) == 0) {
            label = MakeString("\\");
            Append(label, FoundName(found));
            // A label of more than eight characters comes back split by a ".".
            if (label.Length >= 10 && label.Text[9] == '.') DeleteChars(label, 10, 1);
        } else {
            label = CopyPart(dir, 1, 2);
        }
        DeleteChars(dir, 1, 2);
        KeepRoomFor(dir, label.Length);
        Append(label, dir);
        dir = label;
    }
    ShortString prompt = LowCaseGermanString(dir);
    if (prompt.Length == 0 || prompt.Text[prompt.Length - 1] != '\\') AppendChar(prompt, '\\');
    AppendText(prompt, "# ");
    // Lower case already: this only turns each "\\" into "/".
    ToDisplayForm(prompt);
    return prompt;
}

void WritePrompt(const EditState& edit) {
    SetTextColor(11);
    WriteConsoleText(edit.PromptText);
    SetTextColor(7);
}
