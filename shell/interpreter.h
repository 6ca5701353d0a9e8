// The shell's own interpreter of one command line: slash conversion,
// leading blanks, recall by "!", recording in the history, alias
// expansion and the built-in commands.
#pragma once
#include "text/short_string.h"

// Rewrites line in place; true when it was a built-in command and has been
// carried out, false when the caller has to run it.
bool InterpretLine(ShortString& line);

// The two steps that rewrite the line before the built-in commands are
// looked for: recall or record in the history, then the aliases.
void RecallOrRecord(ShortString& line);
void ExpandAliases(ShortString& line);
