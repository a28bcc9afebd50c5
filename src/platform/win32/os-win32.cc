// The Windows table: process, file and time services here; networking, the
// console, the INI writer and the IP Helper in their own files.
#include <windows.h>

#include <cstdio>
#include <cstring>

#include "platform/backend.h"

namespace tavu {
namespace {

// ---------------------------------------------------------- process and files

bool modulepath(char* buf, size_t size) {
  if (!buf || size == 0) return false;
  DWORD n = GetModuleFileNameA(nullptr, buf, static_cast<DWORD>(size));
  if (n == 0 || n >= size) {  // failed, or cut to fit
    buf[0] = '\0';
    return false;
  }
  return true;
}

bool logonuser(char* buf, size_t size) {
  if (!buf || size == 0) return false;
  DWORD n = static_cast<DWORD>(size);
  if (!GetUserNameA(buf, &n)) {
    buf[0] = '\0';
    return false;
  }
  return true;
}

bool fileexists(const char* path) {
  return path && *path && GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES;
}

bool findsize(const char* path, uint32_t* lowsize) {
  if (!path || !*path || !lowsize) return false;
  WIN32_FIND_DATAA found;
  HANDLE h = FindFirstFileA(path, &found);
  if (h == INVALID_HANDLE_VALUE) return false;
  *lowsize = found.nFileSizeLow;
  FindClose(h);
  return true;
}

bool removefile(const char* path) { return path && *path && DeleteFileA(path) != 0; }

// Every write lands at the end of the file as it is at that moment, so rows
// of concurrent runs never overlap. A write that ends short (a full disk) is
// taken back, so that no half row stays for the next row to be joined onto;
// a lock on a byte far past any real end, taken by every run for its
// append, makes sure nothing was appended after it in the meantime.
bool appendfile(const char* path, const char* data, size_t size) {
  if (!path || !*path) return false;
  HANDLE h = CreateFileA(path, FILE_APPEND_DATA | FILE_WRITE_DATA | FILE_READ_ATTRIBUTES,
                         FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  OVERLAPPED lockat = {};
  lockat.Offset = 0xFFFFFFFEu;
  lockat.OffsetHigh = 0x7FFFFFFFu;
  bool locked = false;
  for (int waited = 0; !locked && waited <= 2000; waited += 10) {
    locked = LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0,
                        &lockat) != 0;
    if (!locked) Sleep(10);
  }
  LARGE_INTEGER before = {};
  bool measured = GetFileSizeEx(h, &before) != 0;
  OVERLAPPED atend = {};
  atend.Offset = 0xFFFFFFFFu;  // both halves all ones: write at the end of the file
  atend.OffsetHigh = 0xFFFFFFFFu;
  DWORD written = 0;
  bool ok = size == 0 || (WriteFile(h, data, static_cast<DWORD>(size), &written, &atend) &&
                          written == size);
  if (!ok && written > 0 && measured) {
    LARGE_INTEGER now = {};
    if (locked || (GetFileSizeEx(h, &now) && now.QuadPart == before.QuadPart + written)) {
      if (SetFilePointerEx(h, before, nullptr, FILE_BEGIN)) SetEndOfFile(h);
    }
  }
  if (locked) UnlockFileEx(h, 0, 1, 0, &lockat);
  if (!CloseHandle(h)) ok = false;
  return ok;
}

void sleepms(unsigned ms) { Sleep(ms); }

bool stdinpiped() {
  HANDLE h = GetStdHandle(STD_INPUT_HANDLE);
  if (!h || h == INVALID_HANDLE_VALUE) return false;
  DWORD type = GetFileType(h);
  return type == FILE_TYPE_PIPE || type == FILE_TYPE_DISK;
}

int stdinbyte() {
  HANDLE h = GetStdHandle(STD_INPUT_HANDLE);
  unsigned char c;
  DWORD n = 0;
  if (!h || h == INVALID_HANDLE_VALUE || !ReadFile(h, &c, 1, &n, nullptr) || n != 1) return -1;
  return c;
}

// ---------------------------------------------------------------------- time

void copytime(const SYSTEMTIME& st, SysTime* t) {
  t->year = st.wYear;
  t->month = st.wMonth;
  t->day = st.wDay;
  t->hour = st.wHour;
  t->minute = st.wMinute;
  t->second = st.wSecond;
  t->millis = st.wMilliseconds;
}

void localtimenow(SysTime* t) {
  SYSTEMTIME st;
  GetLocalTime(&st);
  copytime(st, t);
}

void systemtimenow(SysTime* t) {
  SYSTEMTIME st;
  GetSystemTime(&st);
  copytime(st, t);
}

int daylightnow() {
  TIME_ZONE_INFORMATION tzi;
  return GetTimeZoneInformation(&tzi) == TIME_ZONE_ID_DAYLIGHT ? 1 : 0;
}

// Every failure may pass: a file held open without sharing by another
// process can't be opened until it is closed again.
FILE* openread(const char* path, bool* transient) {
  *transient = true;
  return std::fopen(path, "rb");
}

// The network provider keeps its own store; no file of ours stands behind a
// failed query.
bool storetrouble(int32_t, char*, size_t) { return false; }

// Windows starts its network by itself: every "not reachable yet" may pass.
bool worthwaiting(int32_t) { return true; }

// Windows hands the whole 32-bit code to the caller.
int exitstatus(int32_t code) { return code; }

// Nothing to set on Windows.
void keepsecret() {}

// The settings file and the log always sit beside the program here.
bool userfolder(const char*) { return true; }
bool userfilesdir(int, char* buf, size_t size) {
  if (size > 0) buf[0] = '\0';
  return false;
}
bool trustedfile(const char*) { return true; }

// The console code pages show 0xFE as a small filled square.
const char* infobullet() { return "\xFE"; }

const Os kWin32 = {
    .addconnection = win32::addconnection,
    .cancelconnection = win32::cancelconnection,
    .getconnection = win32::getconnection,
    .remembered = win32::remembered,
    .coninfo = win32::coninfo,
    .conclear = win32::conclear,
    .consetattr = win32::consetattr,
    .concursorto = win32::concursorto,
    .conkbhit = win32::conkbhit,
    .congetch = win32::congetch,
    .conwrite = win32::conwrite,
    .modulepath = modulepath,
    .logonuser = logonuser,
    .fileexists = fileexists,
    .findsize = findsize,
    .removefile = removefile,
    .appendfile = appendfile,
    .iniwrite = win32::iniwrite,
    .sleepms = sleepms,
    .localtime = localtimenow,
    .systemtime = systemtimenow,
    .daylightnow = daylightnow,
    .netparams = win32::netparams,
    .adapters = win32::adapters,
    .exitstatus = exitstatus,
    .keepsecret = keepsecret,
    .conhaskeys = win32::conhaskeys,
    .conbreakkey = win32::conbreakkey,
    .stdinpiped = stdinpiped,
    .stdinbyte = stdinbyte,
    .openread = openread,
    .storetrouble = storetrouble,
    .worthwaiting = worthwaiting,
    .userfolder = userfolder,
    .userfilesdir = userfilesdir,
    .trustedfile = trustedfile,
    .infobullet = infobullet,
};

}  // namespace

const Os& nativeos() { return kWin32; }

}  // namespace tavu
