// The prompt: built from the volume label and the current directory.
#pragma once
#include "input/edit_state.h"
#include "text/short_string.h"

// The prompt in colour 11, then colour 7 again; no line end, no clearing.
void WritePrompt(const EditState& edit);

// The prompt for the current drive and directory, from the volume label.
ShortString BuildPromptText();
