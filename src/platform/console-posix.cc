#include <cstdio>

#include "platform/posix.h"

namespace tavu::posix {

// Placeholder until the terminal console lands.
bool coninfo(ConsoleInfo*) { return false; }
void conclear(uint16_t) {}
void consetattr(uint16_t) {}
void concursorto(int, int) {}
int conkbhit() { return 0; }
int congetch() { return -1; }
void conwrite(const char* text) { std::fputs(text, stderr); }

}  // namespace tavu::posix
