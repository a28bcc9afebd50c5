// Network drive operations: error texts, connecting, disconnecting, status.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tavu {

// Error texts.
char* neterrtext(int32_t code, int16_t prefixed);

// Connecting. On success folder (size bytes), when given, holds where the
// drive's files are when its letter is a folder of its own (POSIX), else
// it is empty.
char* mapnextfree(const char* unc, const char* username, const char* password, int32_t* rc,
                  int16_t persistent, int16_t reverse, char* folder = nullptr, size_t size = 0);
int16_t mapdrive(const char* unc, const char* username, const char* password, const char* drive,
                 int32_t* rc, int16_t persistent, char* folder = nullptr, size_t size = 0);
int16_t uncserver(const char* unc, char* server);

// Disconnecting.
int32_t unmapdrive(const char* drive, int16_t persistent, int16_t force);
// Returns 0 when a drive was disconnected, else 2250. failed, when given,
// receives the code of the first letter that could not be disconnected (a
// busy drive the user chose to keep is none), or 0; the walk ends at a
// failure of the store of connections itself.
int32_t unmapall(int16_t quiet, int16_t persistent, int16_t force, int32_t* failed = nullptr);

// Status listing.
int16_t isdrivespec(const char* text);
char* drivetarget(const char* drive, int32_t* rc);
void statusheader();
// trouble, when given: a query whose code means that the store of
// connections itself could not be read (tabletrouble) leaves that code
// there unless an earlier one did; such a drive is not reported as
// unconnected.
int32_t showdrive(const char* drive, int16_t verbose, int32_t* trouble = nullptr);
// Lists every letter; returns how many are network drives.
int32_t showall(int32_t* trouble = nullptr);
// Whether a code means that the store of connections itself could not be
// used (a damaged table, one that can't be written); if so, and tell is
// set, says so on standard error, naming the file.
bool tabletrouble(int32_t code, bool tell);

}  // namespace tavu
