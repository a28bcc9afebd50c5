// The pieces each build's backend gives, one file per concern
// (<concern>-posix.cc or <concern>-win32.cc), gathered into the os() table
// by os-posix.cc or os-win32.cc.
#pragma once

#include "platform/os.h"

#ifdef _WIN32
namespace tavu::win32 {
#else
namespace tavu::posix {
#endif

// Networking: Windows' MPR calls (net-win32.cc); on POSIX our own
// connection provider over libsmbclient and the connection tables
// (net-posix.cc).
int32_t addconnection(const NetResource* res, const char* password, const char* username,
                      uint32_t flags, char* folder, size_t size);
int32_t cancelconnection(const char* name, uint32_t flags, int force);
int32_t getconnection(const char* localname, char* remote, uint32_t* len);
// The remembered connections to bring back: none on Windows, which restores
// them itself (net-win32.cc); on POSIX from the profile and session tables
// (restore-posix.cc).
int32_t remembered(RememberedList* out);

// The console: the process's console on Windows, the terminal on POSIX
// (console-*.cc).
bool coninfo(ConsoleInfo* info);
void conclear(uint16_t attribute);
void consetattr(uint16_t attribute);
void concursorto(int x, int y);
int conkbhit();
int congetch();
void conwrite(const char* text);
bool conhaskeys();
void conbreakkey(bool on);

// The INI writer: WritePrivateProfileStringA on Windows, our own on POSIX
// (iniwriter-*.cc).
int iniwrite(const char* section, const char* key, const char* value, const char* path);

// Host identity: IP Helper loaded at run time on Windows, the system's own
// files and calls on POSIX (host-*.cc).
int netparams(RawNetParams* out);
int adapters(RawAdapter* out, int capacity, int* count);

}  // namespace
