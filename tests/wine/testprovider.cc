// A network provider for the tests under Wine: Wine's MPR hands it the
// connection requests of tavu.exe, and it answers them from a script instead
// of a network.
//
// Everything it reads and writes lives in the folder that the environment
// variable TAVU_NP_DIR names (a Windows path); without it every call answers
// 1222 (no network) and nothing is touched.
//
//   answers      one rule a line: "<call> <local> <remote> <code> [<times>]"
//                call: add or cancel; local: "E:", "-" for no local name, or
//                "*"; remote: a UNC path or "*"; for cancel, in its place,
//                the force flag: 0, 1 or "*".
//                The first rule that matches and has uses left answers; a
//                rule without times answers every time. Lines starting with
//                '#' and blank lines are skipped. The uses are counted
//                across runs in the file "used".
//   connections  the connection table, one "E:<tab>\\server\share" a line;
//                kept across runs.
//   calls        a log of every call with its arguments and answer, one a
//                line, appended.
//
// Without a matching rule the provider behaves as a network would: add
// connects a free letter (85 for a letter in use) and a connection without a
// letter; cancel disconnects a connected letter and answers 2250 otherwise.
//
// A letter it connects becomes a network drive of Wine's mount manager whose
// link points to unc/<server>/<share>, so that WNetGetConnectionA, which
// never asks a provider, answers 0 with the remote name; cancelling removes
// it. The drives the prefix has on its own (C:, Z:, ...) are never touched
// and never connected: an answer of 0 for one of them becomes 85.
#define UNICODE
#define _UNICODE
#include <windows.h>
#include <winioctl.h>
extern "C" {
#include <npapi.h>  // declares the entry points without C linkage of its own
}
#include <winnetwk.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr DWORD kDefineDrive =
    CTL_CODE('m', 32, METHOD_BUFFERED, FILE_READ_ACCESS | FILE_WRITE_ACCESS);
constexpr DWORD kQueryDrive = CTL_CODE('m', 33, METHOD_BUFFERED, FILE_READ_ACCESS);

// The mount manager's record of one drive (Wine's layout).
struct UnixDrive {
  ULONG size;
  ULONG type;
  ULONG fstype;
  DWORD serial;
  ULONGLONG unixdev;
  WCHAR letter;
  USHORT mountpointoffset;
  USHORT deviceoffset;
  USHORT labeloffset;
};

// ------------------------------------------------------------------ files

bool folder(char* out, size_t size, const char* name) {
  char dir[MAX_PATH];
  DWORD n = GetEnvironmentVariableA("TAVU_NP_DIR", dir, sizeof dir);
  if (n == 0 || n >= sizeof dir) return false;
  if (!name) return true;
  return std::snprintf(out, size, "%s\\%s", dir, name) < static_cast<int>(size);
}

bool active() {
  char unused[1];
  return folder(unused, sizeof unused, nullptr);
}

// The whole file as a string (at most size - 1 bytes); empty when missing.
void readall(const char* name, char* buf, size_t size) {
  buf[0] = '\0';
  char path[MAX_PATH];
  if (!folder(path, sizeof path, name)) return;
  HANDLE h = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return;
  DWORD got = 0;
  ReadFile(h, buf, static_cast<DWORD>(size - 1), &got, nullptr);
  buf[got] = '\0';
  CloseHandle(h);
}

void writeall(const char* name, const char* text, bool append) {
  char path[MAX_PATH];
  if (!folder(path, sizeof path, name)) return;
  HANDLE h = CreateFileA(path, append ? FILE_APPEND_DATA : GENERIC_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         append ? OPEN_ALWAYS : CREATE_ALWAYS, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return;
  DWORD done = 0;
  WriteFile(h, text, static_cast<DWORD>(std::strlen(text)), &done, nullptr);
  CloseHandle(h);
}

// A wide string as UTF-8, "(null)" for none.
void narrow(const WCHAR* w, char* out, int size) {
  if (!w) {
    std::snprintf(out, size, "(null)");
    return;
  }
  if (WideCharToMultiByte(CP_UTF8, 0, w, -1, out, size, nullptr, nullptr) == 0) out[0] = '\0';
}

// ----------------------------------------------------------- mount manager

HANDLE mountmanager() {
  return CreateFileW(L"\\\\.\\MountPointManager", GENERIC_READ | GENERIC_WRITE,
                     FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
}

// The drive type the mount manager has for a letter, DRIVE_NO_ROOT_DIR when
// the letter is not defined.
UINT drivetype(char letter) {
  HANDLE mgr = mountmanager();
  if (mgr == INVALID_HANDLE_VALUE) return DRIVE_UNKNOWN;
  union {
    UnixDrive drive;
    char bytes[1024];
  } buf = {};
  buf.drive.letter = static_cast<WCHAR>(letter);
  DWORD got = 0;
  UINT type = DRIVE_NO_ROOT_DIR;
  if (DeviceIoControl(mgr, kQueryDrive, &buf, sizeof buf.drive, &buf, sizeof buf, &got, nullptr))
    type = buf.drive.type;
  CloseHandle(mgr);
  return type;
}

// A letter the prefix has on its own: never connected, never touched.
bool localdrive(char letter) {
  UINT t = drivetype(letter);
  return t != DRIVE_NO_ROOT_DIR && t != DRIVE_REMOTE;
}

// Makes the folder that a link to unc/<link> reaches inside the prefix's
// dosdevices folder: Wine takes a drive for a network drive only when its
// link leads somewhere.
void makelinktarget(const char* link) {
  char path[MAX_PATH * 2];
  DWORD n = GetEnvironmentVariableA("WINEPREFIX", path, MAX_PATH);
  if (n == 0 || n >= MAX_PATH || path[0] != '/') return;
  std::snprintf(path + n, sizeof path - n, "/dosdevices/%s", link);
  for (char* p = path; *p; ++p)
    if (*p == '/') *p = '\\';
  // The Unix path through Z:, folder by folder.
  char win[MAX_PATH * 2 + 2];
  std::snprintf(win, sizeof win, "Z:%s", path);
  for (char* p = win + 3; *p; ++p) {
    if (*p != '\\') continue;
    *p = '\0';
    CreateDirectoryA(win, nullptr);
    *p = '\\';
  }
  CreateDirectoryA(win, nullptr);
}

// Defines the letter as a network drive linked to unc/<server>/<share>, or
// removes it when remote is null.
void definedrive(char letter, const char* remote) {
  union {
    UnixDrive drive;
    char bytes[MAX_PATH + 64];
  } buf = {};
  buf.drive.size = sizeof buf.drive;
  buf.drive.letter = static_cast<WCHAR>(letter);
  buf.drive.type = remote ? DRIVE_REMOTE : DRIVE_NO_ROOT_DIR;
  DWORD size = sizeof buf.drive;
  if (remote) {
    char* link = buf.bytes + sizeof buf.drive;
    std::snprintf(link, MAX_PATH, "unc/%s", remote + std::strspn(remote, "\\"));
    for (char* p = link; *p; ++p)
      if (*p == '\\') *p = '/';
    makelinktarget(link);
    buf.drive.mountpointoffset = sizeof buf.drive;
    size += static_cast<DWORD>(std::strlen(link) + 1);
  }
  HANDLE mgr = mountmanager();
  if (mgr == INVALID_HANDLE_VALUE) return;
  DWORD got = 0;
  DeviceIoControl(mgr, kDefineDrive, &buf, size, nullptr, 0, &got, nullptr);
  CloseHandle(mgr);
}

// --------------------------------------------------------- connection table

struct Table {
  char remote[26][MAX_PATH];  // empty: not connected
};

void loadtable(Table* t) {
  std::memset(t, 0, sizeof *t);
  static char text[26 * (MAX_PATH + 8)];
  readall("connections", text, sizeof text);
  for (char* line = std::strtok(text, "\r\n"); line; line = std::strtok(nullptr, "\r\n")) {
    char l = static_cast<char>(line[0] & ~0x20);
    if (l >= 'A' && l <= 'Z' && line[1] == ':' && line[2] == '\t')
      std::snprintf(t->remote[l - 'A'], MAX_PATH, "%s", line + 3);
  }
}

void savetable(const Table& t) {
  static char text[26 * (MAX_PATH + 8)];
  text[0] = '\0';
  for (int i = 0; i < 26; ++i) {
    if (!t.remote[i][0]) continue;
    size_t n = std::strlen(text);
    std::snprintf(text + n, sizeof text - n, "%c:\t%s\n", 'A' + i, t.remote[i]);
  }
  writeall("connections", text, false);
}

// Makes the mount manager's network drives those of the table: a test
// starts with its own (empty) table, whatever an earlier one left behind.
void syncdrives() {
  Table t;
  loadtable(&t);
  for (int i = 0; i < 26; ++i) {
    char letter = static_cast<char>('A' + i);
    UINT type = drivetype(letter);
    if (t.remote[i][0] && type == DRIVE_NO_ROOT_DIR)
      definedrive(letter, t.remote[i]);
    else if (!t.remote[i][0] && type == DRIVE_REMOTE)
      definedrive(letter, nullptr);
  }
}

// -------------------------------------------------------------------- rules

bool matches(const char* pattern, const char* value) {
  if (std::strcmp(pattern, "*") == 0) return true;
  if (std::strcmp(pattern, "-") == 0) return value[0] == '\0';
  return lstrcmpiA(pattern, value) == 0;
}

constexpr int kMaxRules = 256;

// The scripted answer for a call, or -1 when no rule matches. The uses of
// the rules are counted in the file "used" (one number a rule line), so
// that a rule with times holds across runs.
long scripted(const char* call, const char* local, const char* remote) {
  static char text[16384], counts[kMaxRules * 8];
  int used[kMaxRules] = {};
  readall("used", counts, sizeof counts);
  int n = 0;
  for (char* p = std::strtok(counts, " \r\n"); p && n < kMaxRules;
       p = std::strtok(nullptr, " \r\n"))
    used[n++] = std::atoi(p);

  readall("answers", text, sizeof text);
  int index = 0;
  long answer = -1;
  for (char* line = std::strtok(text, "\r\n"); line && index < kMaxRules;
       line = std::strtok(nullptr, "\r\n"), ++index) {
    char c[16], l[8], r[MAX_PATH];
    long code = 0, times = -1;
    if (line[0] == '#') continue;
    if (std::sscanf(line, "%15s %7s %259s %ld %ld", c, l, r, &code, &times) < 4) continue;
    if (std::strcmp(c, call) != 0 || !matches(l, local) || !matches(r, remote)) continue;
    if (times >= 0 && used[index] >= times) continue;
    ++used[index];
    answer = code;
    break;
  }
  if (answer >= 0) {
    counts[0] = '\0';
    int keep = index + 1 > n ? index + 1 : n;
    for (int i = 0; i < keep && i < kMaxRules; ++i) {
      size_t len = std::strlen(counts);
      std::snprintf(counts + len, sizeof counts - len, "%d\n", used[i]);
    }
    writeall("used", counts, false);
  }
  return answer;
}

void logcall(const char* text, DWORD answer) {
  char line[2048];
  std::snprintf(line, sizeof line, "%s -> %lu\n", text, static_cast<unsigned long>(answer));
  writeall("calls", line, true);
}

// The drive letter of a local name "X:", or 0.
char letterof(const char* local) {
  char l = static_cast<char>(local[0] & ~0x20);
  return (l >= 'A' && l <= 'Z' && local[1] == ':' && local[2] == '\0') ? l : 0;
}

DWORD addconnection(NETRESOURCEW* res, const WCHAR* password, const WCHAR* user, DWORD flags,
                    const char* entry) {
  if (!active()) return WN_NO_NETWORK;
  char local[64], remote[MAX_PATH * 3], pw[512], name[512], line[2048];
  narrow(res ? res->lpLocalName : nullptr, local, sizeof local);
  narrow(res ? res->lpRemoteName : nullptr, remote, sizeof remote);
  narrow(password, pw, sizeof pw);
  narrow(user, name, sizeof name);
  if (!res || !res->lpLocalName) local[0] = '\0';
  std::snprintf(line, sizeof line,
                "%s local=%s remote=%s password=%s user=%s flags=%lu scope=%lu type=%lu "
                "display=%lu usage=%lu",
                entry, local, remote, pw, name, static_cast<unsigned long>(flags),
                static_cast<unsigned long>(res ? res->dwScope : 0),
                static_cast<unsigned long>(res ? res->dwType : 0),
                static_cast<unsigned long>(res ? res->dwDisplayType : 0),
                static_cast<unsigned long>(res ? res->dwUsage : 0));

  char letter = letterof(local);
  Table t;
  loadtable(&t);
  long answer = scripted("add", local, remote);
  if (answer < 0) {
    if (!letter)
      answer = local[0] ? ERROR_BAD_DEVICE : NO_ERROR;
    else
      answer = t.remote[letter - 'A'][0] ? ERROR_ALREADY_ASSIGNED : NO_ERROR;
  }
  if (answer == NO_ERROR && letter && localdrive(letter)) answer = ERROR_ALREADY_ASSIGNED;
  if (answer == NO_ERROR && letter) {
    std::snprintf(t.remote[letter - 'A'], MAX_PATH, "%s", remote);
    savetable(t);
    definedrive(letter, remote);
  }
  logcall(line, static_cast<DWORD>(answer));
  return static_cast<DWORD>(answer);
}

}  // namespace

extern "C" {

DWORD WINAPI NPGetCaps(DWORD index) {
  static bool synced = false;
  if (!synced && active()) {
    synced = true;
    syncdrives();
  }
  switch (index) {
    case WNNC_SPEC_VERSION:
      return WNNC_SPEC_VERSION51;
    case WNNC_NET_TYPE:
      return WNNC_NET_SMB;
    case WNNC_DRIVER_VERSION:
      return 1;
    case WNNC_CONNECTION:
      return WNNC_CON_ADDCONNECTION | WNNC_CON_CANCELCONNECTION | WNNC_CON_GETCONNECTIONS |
             WNNC_CON_ADDCONNECTION3;
    default:
      return 0;
  }
}

DWORD WINAPI NPAddConnection(LPNETRESOURCEW res, LPWSTR password, LPWSTR user) {
  return addconnection(res, password, user, 0, "add2");
}

DWORD WINAPI NPAddConnection3(HWND, LPNETRESOURCEW res, LPWSTR password, LPWSTR user, DWORD flags) {
  return addconnection(res, password, user, flags, "add");
}

DWORD WINAPI NPCancelConnection(LPWSTR name, WINBOOL force) {
  if (!active()) return WN_NO_NETWORK;
  char local[MAX_PATH * 3], line[1024];
  narrow(name, local, sizeof local);
  std::snprintf(line, sizeof line, "cancel name=%s force=%d", local, force ? 1 : 0);
  char letter = letterof(local);
  Table t;
  loadtable(&t);
  long answer = scripted("cancel", local, force ? "1" : "0");
  if (answer < 0) answer = (letter && t.remote[letter - 'A'][0]) ? NO_ERROR : ERROR_NOT_CONNECTED;
  if (answer == NO_ERROR && letter && t.remote[letter - 'A'][0]) {
    t.remote[letter - 'A'][0] = '\0';
    savetable(t);
    definedrive(letter, nullptr);
  }
  logcall(line, static_cast<DWORD>(answer));
  return static_cast<DWORD>(answer);
}

DWORD WINAPI NPGetConnection(LPWSTR name, LPWSTR remote, LPDWORD size) {
  if (!active() || !name || !size) return WN_NOT_CONNECTED;
  char local[64];
  narrow(name, local, sizeof local);
  char letter = letterof(local);
  Table t;
  loadtable(&t);
  DWORD answer = WN_NOT_CONNECTED;
  if (letter && t.remote[letter - 'A'][0]) {
    int need = MultiByteToWideChar(CP_UTF8, 0, t.remote[letter - 'A'], -1, nullptr, 0);
    if (static_cast<DWORD>(need) > *size) {
      *size = static_cast<DWORD>(need);
      answer = WN_MORE_DATA;
    } else {
      MultiByteToWideChar(CP_UTF8, 0, t.remote[letter - 'A'], -1, remote, need);
      answer = NO_ERROR;
    }
  }
  char line[128];
  std::snprintf(line, sizeof line, "getconnection name=%s", local);
  logcall(line, answer);
  return answer;
}

DWORD WINAPI NPOpenEnum(DWORD, DWORD, DWORD, LPNETRESOURCEW, LPHANDLE handle) {
  if (handle) *handle = nullptr;
  return WN_NOT_SUPPORTED;
}

DWORD WINAPI NPEnumResource(HANDLE, LPDWORD count, LPVOID, LPDWORD) {
  if (count) *count = 0;
  return WN_NO_MORE_ENTRIES;
}

DWORD WINAPI NPCloseEnum(HANDLE) { return NO_ERROR; }

DWORD WINAPI NPGetUser(LPWSTR, LPWSTR, LPDWORD) { return WN_NOT_CONNECTED; }

}  // extern "C"
