// Console primitives (1-based coordinates) and key prompts.
#pragma once

#include <cstdint>

namespace tavu {

void clearscreen();
int16_t screenrows();
void setcolour(uint16_t attribute);
int cursorcol();
int cursorrow();
void cursorto(int col, int row);
int waitkey(const char* prompt);
int promptkey(const char* prompt, int a, int b);
// One key code read without echo and without waiting for the discard.
int readkey();

}  // namespace tavu
