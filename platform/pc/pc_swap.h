// The shell's image out of conventional memory while a program runs.
#pragma once
#include <stdint.h>

// Chooses the store from what the machine has and KESTOSWAP says, for an
// image of blockParagraphs (the whole memory block, PSP included).
void InitSwap(uint16_t blockParagraphs);
// Runs the program (zero-terminated) with the tail (length byte, text,
// CR) through the resident part, with the image swapped out when it can be.
void SwapRunProgram(const char* program, const uint8_t* tail);
// Gives the store back; every end of the run calls it.
void ReleaseSwap();
