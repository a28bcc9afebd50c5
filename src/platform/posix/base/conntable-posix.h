// The POSIX connection state, kept the way Windows keeps it: a session table
// of the connections made in this logon session, and a profile of the
// remembered connections that come back at the next logon.
//
// Locations
//   session: $XDG_RUNTIME_DIR/tavu/connections, or, when XDG_RUNTIME_DIR is
//            unset or not absolute, $TMPDIR/tavu-<uid>/connections
//            ($TMPDIR defaulting to /tmp). Gone after logout or reboot.
//   profile: $XDG_STATE_HOME/tavu/remembered, XDG_STATE_HOME defaulting to
//            ~/.local/state.
// Each folder is created with mode 0700 and must be a real folder (not a
// symbolic link) owned by the user that nobody else may write to (in the
// shared temporary folder: mode 0700, as anybody may have made it there
// first); the tables are written with mode 0600. Beside each table lives its lock file
// (connections.lock, remembered.lock).
//
// File format (text, every line ends with a line feed):
//   tavu-connections 1                         header: kind and version
//   X:<TAB>\\server\share<TAB>user             one line per entry
//   <TAB>\\server\share<TAB>                   a connection without a letter
// A session table with a drive's folder among its entries has the header
// "tavu-connections 2", and the lines of those entries carry three more
// fields: the folder (an absolute path), the drive server's pid and its
// start time (see src/drive/drive.h):
//   X:<TAB>\\server\share<TAB>user<TAB>/home/u/drives/X<TAB>4242<TAB>81234
// Tables of version 1 read as they always did; the profile never holds a
// folder and keeps version 1.
// The local name is "A:" to "Z:" in upper case, or empty; the remote name is
// never empty; the user name is empty for the logged-on user's credentials.
// No field holds a tab, a line feed or any other control character. A letter
// appears at most once per table; only the session table holds entries
// without a letter, one per remote name and user (a table written before
// that rule may repeat them). No password is ever stored.
//
// Every change is a read-modify-write under an exclusive flock on the lock
// file, written to a temporary file in the same folder, flushed with fsync
// and renamed over the table, so parallel runs never lose or half-write an
// entry. When both tables are involved the session lock is taken first.
//
// Result codes (Win32 error codes with these meanings here):
//   0     success
//   85    ERROR_ALREADY_ASSIGNED: the letter is connected in this session
//   1202  ERROR_DEVICE_ALREADY_REMEMBERED: the profile remembers the letter
//         for another resource
//   1219  ERROR_SESSION_CREDENTIAL_CONFLICT: the server is connected under
//         another user name
//   1200  ERROR_BAD_DEVICE: a local name that is neither "X:" nor empty
//   67    ERROR_BAD_NET_NAME: an empty remote name, or one with a control
//         character
//   2202  ERROR_BAD_USERNAME: a user name with a control character
//   1205  ERROR_CANNOT_OPEN_PROFILE: the profile can't be read or written,
//         its folder is unsafe, or the file is damaged (bad header,
//         unparseable line, repeated letter, missing final line feed, not a
//         regular file, larger than 1 MiB)
//   1208  ERROR_EXTENDED_ERROR: the same troubles with the session table
// A damaged table is reported and left exactly as it is; it is never
// emptied or overwritten.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/os.h"

namespace tavu::conntable {

enum class Table { session, profile };

// A letter's mounted folder and the server that serves it.
struct Mount {
  std::string folder;  // "" for none
  int64_t pid = 0;
  uint64_t start = 0;

  bool operator==(const Mount&) const = default;
};

struct ConnEntry {
  std::string local;   // "X:" (upper case) or "" for no letter
  std::string remote;  // \\server\share[\folder]
  std::string user;    // "" for the logged-on user
  Mount mount;         // session table only

  bool operator==(const ConnEntry&) const = default;
};

using Entries = std::vector<ConnEntry>;

constexpr int32_t kSessionTrouble = kErrorExtendedError;
constexpr int32_t kProfileTrouble = kErrorCannotOpenProfile;

// Folder and file of a table, from the environment as it is now.
std::string tabledir(Table which);
std::string tablefile(Table which);

// What is wrong with a table that answered its trouble code, for the user:
// "the connection table <file> can't be read" (or "written"), or, for a
// session folder in the shared temporary folder that is not the user's
// alone, the folder and what to do.
std::string troubletext(Table which);

// Reads a table without locking (tables are only ever replaced whole). A
// missing table reads as empty. Returns 0 or the table's trouble code.
int32_t loadtable(Table which, Entries* out);

// Locked read-modify-write: fn receives the current entries and changes them
// in place; when it returns 0 and the entries changed, they replace the
// table atomically. Returns fn's code, or the table's trouble code when the
// table is damaged (fn is not called) or can't be written.
int32_t updatetable(Table which, const std::function<int32_t(Entries&)>& fn);

// A table's text and the entries it holds: parsetable accepts exactly the
// texts formattable writes and gives false for any other (a damaged table).
bool parsetable(Table which, const std::string& text, Entries* out);
std::string formattable(Table which, const Entries& entries);

// The entry of a letter ("x:" or "X:"), or null.
const ConnEntry* findletter(const Entries& entries, const std::string& local);

// Server part of a remote name: the text after the leading backslashes up
// to the next backslash.
std::string servername(const std::string& remote);

// Checks that a connection may be made, before the network is contacted:
// 0, or 1200, 67, 2202, 85, 1202, 1219, 1205, 1208 (see above). A null or
// empty local name asks for a connection without a letter; a null or empty
// user name means the logged-on user.
int32_t precheck(const char* local, const char* remote, const char* user);

// Records a connection that the network accepted: repeats every check of
// precheck under the locks (so of two parallel connections to one letter
// only one succeeds), then adds the entry (with its mount, when it has one)
// to the session table and, when profile is set and the connection has a
// letter, to the profile (replacing what it remembered for that letter).
// Returns 0 or the code of precheck.
int32_t commit(const char* local, const char* remote, const char* user, bool profile,
               const Mount& mount = {});

// Records that a letter's drive was given new credentials, or a new drive
// server: the letter's session entry for the same remote name gets the user
// name and mount given. Returns 0; 2250 (ERROR_NOT_CONNECTED) when the
// session table holds no such entry; 1219 when another entry holds the
// server under another user name; 1208.
int32_t rebind(const char* local, const char* remote, const char* user, const Mount& mount);

}  // namespace tavu::conntable
