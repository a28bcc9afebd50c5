// The one interface between Tavu's portable core and the operating system.
//
// Every call the core makes into the system goes through the table that
// os() returns. The native table is built by the platform's own file
// (posix/os-posix.cc or win32/os-win32.cc); tests install a copy with some entries
// replaced by scripted stand-ins (see ScopedOs) to reach error branches.
//
// The entries mirror the Windows services the program was designed around;
// each comment says what the core passes and what it relies on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/codes.h"
#include "platform/platform.h"

namespace tavu {

// ---------------------------------------------------------------- networking

// Connection request, laid out like the Windows NETRESOURCEA.
struct NetResource {
  uint32_t scope = 0;        // RESOURCE_GLOBALNET (2)
  uint32_t type = 0;         // RESOURCETYPE_DISK (1)
  uint32_t displaytype = 0;  // RESOURCEDISPLAYTYPE_SHARE (3)
  uint32_t usage = 0;        // RESOURCEUSAGE_CONNECTABLE (1)
  const char* localname = nullptr;   // "X:" or "" for no letter
  const char* remotename = nullptr;  // \\server\share[\folder]
  const char* comment = nullptr;
  const char* provider = nullptr;
};

constexpr uint32_t kResourceGlobalnet = 2;
constexpr uint32_t kResourcetypeDisk = 1;
constexpr uint32_t kResourcedisplaytypeShare = 3;
constexpr uint32_t kResourceusageConnectable = 1;
constexpr uint32_t kConnectUpdateProfile = 1;

// Room for the folder where a connected drive's files are, with its
// terminating zero: no path the system can mount on is longer.
constexpr size_t kFolderMax = 4096;

// A connection the user's profile remembers, to bring back (/RESTORE).
struct Remembered {
  std::string local;   // "X:"
  std::string remote;  // \\server\share[\folder]
  std::string user;    // "": the logged-on user's own credentials
};

struct RememberedList {
  // The system brings remembered connections back at logon by itself, and
  // lists none.
  bool bysystem = false;
  std::vector<Remembered> letters;  // A to Z
};

// ------------------------------------------------------------------- console

// What the console reports about itself; coordinates are 0-based here, the
// console layer turns them into the 1-based ones its callers see.
struct ConsoleInfo {
  int bufwidth = 0;
  int bufheight = 0;
  int wintop = 0;
  int winbottom = 0;
  int cursorx = 0;
  int cursory = 0;
  uint16_t attribute = 7;
};

// ---------------------------------------------------------------------- time

// Local or UTC wall-clock time, as GetLocalTime/GetSystemTime give it.
struct SysTime {
  int year = 0;    // full year
  int month = 0;   // 1..12
  int day = 0;     // 1..31
  int hour = 0;
  int minute = 0;
  int second = 0;
  int millis = 0;
};

// ---------------------------------------------------------------------- host

// Host description in the shape of the IP Helper FIXED_INFO record.
struct RawNetParams {
  char hostname[132] = {};
  char domainname[132] = {};
  int dnscount = 0;  // how many entries of dns[] are filled (0..3)
  char dns[3][16] = {};
  uint32_t nodetype = 0;
  uint32_t enablerouting = 0;
  uint32_t enableproxy = 0;
  uint32_t enabledns = 0;
};

// One adapter in the shape of the IP Helper IP_ADAPTER_INFO record.
struct RawAdapter {
  char adaptername[260] = {};
  char description[132] = {};
  uint32_t addresslength = 0;  // 0..8
  uint8_t address[8] = {};
  uint32_t type = 0;
  char ipaddress[16] = {};
  char ipmask[16] = {};
  char gateway[16] = {};
  uint32_t dhcpenabled = 0;
  char dhcpserver[16] = {};
  uint32_t havewins = 0;
  char winsprimary[16] = {};
  char winssecondary[16] = {};
  int64_t leaseobtained = 0;
  int64_t leaseexpires = 0;
};

constexpr int kMaxAdapters = 32;

// ---------------------------------------------------------------------- table

struct Os {
  // Networking (WNetAddConnection2A, WNetCancelConnection2A,
  // WNetGetConnectionA): 0 or a Win32 error code.
  // A connect that succeeds writes to folder (size bytes; null for none)
  // where the drive's files are, when a letter is a folder of its own (on
  // POSIX: the drive server's folder); otherwise folder is not written.
  int32_t (*addconnection)(const NetResource* res, const char* password,
                           const char* username, uint32_t flags, char* folder, size_t size);
  int32_t (*cancelconnection)(const char* name, uint32_t flags, int force);
  // len holds the buffer's capacity in characters on the way in; on 234 it
  // is set to the number of characters needed.
  int32_t (*getconnection)(const char* localname, char* remote, uint32_t* len);
  // The remembered connections whose letters this session has not
  // connected, A to Z: 0, or the code of a store of connections that can't
  // be read (see storetrouble). Windows lists none and sets bysystem: it
  // restores them itself.
  int32_t (*remembered)(RememberedList* out);

  // Console. conwrite writes straight to the console (not standard output),
  // so prompts show even when standard output is redirected.
  bool (*coninfo)(ConsoleInfo* info);
  void (*conclear)(uint16_t attribute);  // blank the buffer, cursor to 0,0
  void (*consetattr)(uint16_t attribute);
  void (*concursorto)(int x, int y);  // 0-based
  int (*conkbhit)();                  // a key code is waiting
  int (*congetch)();                  // one key code, no echo; -1 when none can come
  void (*conwrite)(const char* text);

  // Process and files.
  bool (*modulepath)(char* buf, size_t size);  // full path of the executable
  bool (*logonuser)(char* buf, size_t size);   // logged-on user's name
  bool (*fileexists)(const char* path);        // any file-system entry
  bool (*findsize)(const char* path, uint32_t* lowsize);  // low 32 bits of the size
  bool (*removefile)(const char* path);
  // Appends the bytes with one write, creating the file when missing. The
  // bytes land whole or not at all: a short write is taken back.
  bool (*appendfile)(const char* path, const char* data, size_t size);
  // WritePrivateProfileStringA: key null removes the section, value null
  // removes the key. Returns a positive number on success, 0 on failure.
  int (*iniwrite)(const char* section, const char* key, const char* value,
                  const char* path);
  void (*sleepms)(unsigned ms);

  // Time.
  void (*localtime)(SysTime* t);
  void (*systemtime)(SysTime* t);  // UTC
  int (*daylightnow)();            // 1 while daylight saving time is in effect

  // Host identity: 0, or the host-identity result codes 2 to 7.
  int (*netparams)(RawNetParams* out);
  int (*adapters)(RawAdapter* out, int capacity, int* count);

  // Exit status the process hands the system for a run's result code.
  int (*exitstatus)(int32_t code);
  // Keeps the process's memory from the user's other processes (no reading
  // it, no core file of it), from before a password is read or held: on
  // POSIX it makes the process non-dumpable (the drive servers it starts
  // inherit that); Windows needs nothing.
  void (*keepsecret)();

  // Password input. conhaskeys: the process has a console keyboard for
  // congetch (the console on Windows, the controlling terminal on POSIX).
  bool (*conhaskeys)();
  // While on, Ctrl-C reaches congetch as the key code 3 instead of ending
  // the process.
  void (*conbreakkey)(bool on);
  // Standard input is a pipe or a file (not a terminal, a device or absent).
  bool (*stdinpiped)();
  // One byte of standard input, read unbuffered (no copy stays behind in a
  // library buffer); -1 at its end or on an error.
  int (*stdinbyte)();

  // Opens a settings file for reading as bytes, never waiting on a pipe or
  // a device. On failure returns null and sets *transient when a later try
  // may succeed (the file is held by another process or is not there yet);
  // a refusal (no permission, not a regular file) is final.
  FILE* (*openread)(const char* path, bool* transient);
  // Whether a code from the networking entries means the store of
  // connections itself could not be used (read or written); if so, text
  // gets what is wrong, naming the file or folder ("the connection table
  // ... can't be read").
  bool (*storetrouble)(int32_t code, char* text, size_t size);

  // Whether a connect that failed with one of the answers that mean "not
  // reachable yet" (net/wait.h) may succeed when tried again later: false
  // when what is missing can't come by itself (on POSIX, 1222 while a
  // network is up: no FUSE, or no libsmbclient).
  bool (*worthwaiting)(int32_t code);

  // Where the settings file and the log go.
  // userfolder: whether the folder is the user's to keep files in ("" is the
  // current folder): one they may write to, other than the folder an
  // installation put the program in.
  bool (*userfolder)(const char* dir);
  // userfilesdir: the user's own folder for the settings file (kSettingsDir)
  // or the log (kLogDir), created when missing, ending in a separator;
  // false when the system has none (buf empty: the files then stay beside
  // the program) or when the folder can't be made or doesn't fit size (buf
  // names it, when it fits: the file is then not used).
  bool (*userfilesdir)(int which, char* buf, size_t size);
  // trustedfile: whether a settings file found beside the program may be
  // read: nobody but the user and the system's administrator can have put
  // it there or changed it (on POSIX: the file and its folder belong to the
  // user or root and neither may be written by group or others).
  bool (*trustedfile)(const char* path);

  // The mark that opens each line of the information report, in the
  // console's encoding.
  const char* (*infobullet)();
};

constexpr int kSettingsDir = 0;
constexpr int kLogDir = 1;

// The table in force: the native one unless a test installed another.
const Os& os();
// The platform's own table.
const Os& nativeos();
// Installs a table (null restores the native one); returns the previous.
const Os* setos(const Os* table);

// Installs a table for the lifetime of a scope.
class ScopedOs {
 public:
  explicit ScopedOs(const Os& table) : previous_(setos(&table)) {}
  ~ScopedOs() { setos(previous_); }
  ScopedOs(const ScopedOs&) = delete;
  ScopedOs& operator=(const ScopedOs&) = delete;

 private:
  const Os* previous_;
};

}  // namespace tavu
