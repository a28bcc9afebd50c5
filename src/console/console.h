// Console primitives (1-based coordinates) and key prompts.
//
// Key codes are 0 to 255; an extended key gives two codes, the prefix (0 or
// 224) and then its scan code. When no key can ever come (no keyboard at
// all, or the terminal went away) the key reads answer 27, Esc.
#pragma once

#include <cstdint>

namespace tavu {

// Key codes the program acts on: Esc, the prefix of the cursor keys, and the
// scan codes that follow it.
constexpr int kKeyEsc = 27;
constexpr int kKeyExtended = 224;
constexpr int kScanHome = 71;
constexpr int kScanUp = 72;
constexpr int kScanPageUp = 73;
constexpr int kScanEnd = 79;
constexpr int kScanDown = 80;
constexpr int kScanPageDown = 81;

// Blanks the screen buffer in the current text attribute; cursor to 1,1.
void clearscreen();
// Rows of the visible window; 0 when the console can't be queried.
int16_t screenrows();
void setcolour(uint16_t attribute);
// Cursor position in the screen buffer; 0 when the console can't be queried.
int cursorcol();
int cursorrow();
// Values below 1 count as 1.
void cursorto(int col, int row);
// Drops the keys typed ahead.
void dropkeys();
// Drops keys typed ahead, shows the prompt (null or empty: none) on the
// console, waits for a key, writes a line feed to the console and returns
// the key's first code.
int waitkey(const char* prompt);
// waitkey(prompt); the two numbers are not used.
int promptkey(const char* prompt, int a, int b);
// One key code read without echo and without waiting for the discard.
int readkey();

}  // namespace tavu
