// The POSIX backend's pieces, gathered into one table by os-posix.cc.
#pragma once

#include "platform/os.h"

namespace tavu::posix {

// Connection provider (net-posix.cc).
int32_t addconnection(const NetResource* res, const char* password, const char* username,
                      uint32_t flags);
int32_t cancelconnection(const char* name, uint32_t flags, int force);
int32_t getconnection(const char* localname, char* remote, uint32_t* len);

// Terminal console (console-posix.cc).
bool coninfo(ConsoleInfo* info);
void conclear(uint16_t attribute);
void consetattr(uint16_t attribute);
void concursorto(int x, int y);
int conkbhit();
int congetch();
void conwrite(const char* text);
bool conhaskeys();
void conbreakkey(bool on);

// INI writer (iniwriter-posix.cc).
int iniwrite(const char* section, const char* key, const char* value, const char* path);

// Host identity (host-posix.cc).
int netparams(RawNetParams* out);
int adapters(RawAdapter* out, int capacity, int* count);

}  // namespace tavu::posix
