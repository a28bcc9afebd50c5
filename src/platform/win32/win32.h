// The Windows backend's pieces, gathered into one table by os-win32.cc.
#pragma once

#include "platform/os.h"

namespace tavu::win32 {

// Windows networking (net-win32.cc).
int32_t addconnection(const NetResource* res, const char* password, const char* username,
                      uint32_t flags);
int32_t cancelconnection(const char* name, uint32_t flags, int force);
int32_t getconnection(const char* localname, char* remote, uint32_t* len);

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

// INI writer: WritePrivateProfileStringA (iniwriter-win32.cc).
int iniwrite(const char* section, const char* key, const char* value, const char* path);

// IP Helper, loaded at run time (host-win32.cc).
int netparams(RawNetParams* out);
int adapters(RawAdapter* out, int capacity, int* count);

}  // namespace tavu::win32
