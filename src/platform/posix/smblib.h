// libsmbclient, loaded when the first connection is made rather than when
// the program starts: a run that lists, disconnects or only prints never
// pays for the library and the hundred libraries it needs.
//
// smblib.cc defines every smbc_* function the program calls, each one a
// small stand-in that loads the library on first use and passes the call
// on; the code that calls them includes <libsmbclient.h> as usual. A
// function the program starts to call gets one line in the list there.
#pragma once

#include <cstdint>

namespace tavu::posix {

// The file name the library is loaded by; TAVU_SMB_LIBRARY, when set, names
// another file (the tests use it for a missing or broken library).
inline constexpr const char* kSmbLibrary = "libsmbclient.so.0";

// Loads the library and looks up every function in the list, once per
// process; call it before the first smbc_* call (a stand-in called without
// the library returns zero or null, with errno ENOSYS, and a null function
// pointer must not be called). Returns 0, or 1222 (ERROR_NO_NETWORK: without it there is no
// provider to reach a network with) when the library is missing or lacks a
// function; the first failing call says why on standard error.
int32_t smblibload();

}  // namespace tavu::posix
