// The Windows backend's pieces, gathered into one table by os-win32.cc.
#pragma once

#include "platform/os.h"

namespace tavu::win32 {

// Console of the process (console-win32.cc).
bool coninfo(ConsoleInfo* info);
void conclear(uint16_t attribute);
void consetattr(uint16_t attribute);
void concursorto(int x, int y);
int conkbhit();
int congetch();
void conwrite(const char* text);
bool conhaskeys();
void conbreakkey(bool on);

// IP Helper, loaded at run time (host-win32.cc).
int netparams(RawNetParams* out);
int adapters(RawAdapter* out, int capacity, int* count);

}  // namespace tavu::win32
