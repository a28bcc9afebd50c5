// SMB connections on POSIX systems: the pure parts of smb-posix.cc (remote
// names, URLs, user names), kept apart so they can be tested without a
// server.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/posix/base/smbnames-posix.h"

namespace tavu::posix {

// A remote name \\server\share[\folder...] taken apart.
struct UncParts {
  std::string server;
  std::string share;
  std::vector<std::string> folders;
};

// Splits a remote name. Returns 0; 67 (ERROR_BAD_NET_NAME) when it doesn't
// begin with exactly two backslashes, when the server or the share is empty,
// or when the server name holds a character no host name has (anything but
// ASCII letters, digits, '-', '.', '_' and non-ASCII bytes); 53
// (ERROR_BAD_NETPATH) for an empty folder part, as a trailing backslash.
int32_t splitunc(const char* remote, UncParts* out);

// smb://server/share[/folder...] with every component percent-encoded
// (urlpart, base/smbnames-posix.h);
// folders gives how many of the folder parts to include.
std::string smburl(const UncParts& unc, size_t folders);

// What an errno from libsmbclient means as a Win32 code in each place a
// look-up can fail (the table and its columns are explained in
// smb-posix.cc); kAskServer: the errno alone doesn't tell, ask the server.
constexpr int32_t kAskServer = -1;
struct ErrnoMeaning {
  int err;
  int32_t folder;
  int32_t share;
  int32_t logonok;
  int32_t nologon;
};
const ErrnoMeaning& errnomeaning(int err);

// Whether the errno of an anonymous logon shows that the server answered
// it (let it in or refused it), rather than not being reached.
bool serveranswered(int err);

// The Os table's worthwaiting: 1222 can pass only while no network is up (the
// network may yet come; missing FUSE or libsmbclient won't).
bool worthwaiting(int32_t code);

// What libsmbclient's log says about the logons of a connection attempt,
// read from the library's messages one by one (readlogline). The library
// turns a refused logon into an errno that several other answers share;
// its messages tell a logon from a share that refused the user, and carry
// the server's own status.
struct LogonLog {
  bool accepted = false;  // the latest session setup succeeded
  bool refused = false;   // the latest session setup failed
  uint32_t status = 0;    // the NT status it failed with, 0 when not named
  bool awaiting = false;  // a refusal whose status has not come yet
};
// Takes one message of the library's log (debug level 10).
void readlogline(LogonLog* log, std::string_view message);
// The Win32 code for a refused logon's NT status: 1909 for a locked-out
// account, 1326 for every other (and an unknown) status.
int32_t logoncode(uint32_t status);

// The port to reach servers on: TAVU_SMB_PORT when it holds a number from 1
// to 65535, else 445.
uint16_t smbport(const char* value);

}  // namespace tavu::posix
