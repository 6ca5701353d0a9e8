// The prompt and the line editor: the only way the shell gets a command
// line from the user.
#pragma once
#include "text/short_string.h"

// Builds and shows the prompt, edits one line and returns it when Enter,
// Ctrl-C ("exit") or Ctrl-D ("logout") is pressed. On return the cursor
// stands in column 1 of the row below the line.
ShortString ReadCommandLine();
