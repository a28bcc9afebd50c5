// The Windows table: process, file and time services here; networking, the
// console, the INI writer and the IP Helper in their own files.
#include <windows.h>

#include <cstring>

#include "platform/win32/win32.h"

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

// A handle opened for appending only: every write lands at the end of the
// file as it is at that moment, so rows of concurrent runs never overlap.
bool appendfile(const char* path, const char* data, size_t size) {
  if (!path || !*path) return false;
  HANDLE h = CreateFileA(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  bool ok = size == 0 || (WriteFile(h, data, static_cast<DWORD>(size), &written, nullptr) &&
                          written == size);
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

// Windows hands the whole 32-bit code to the caller.
int exitstatus(int32_t code) { return code; }

const Os kWin32 = {
    .addconnection = win32::addconnection,
    .cancelconnection = win32::cancelconnection,
    .getconnection = win32::getconnection,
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
    .conhaskeys = win32::conhaskeys,
    .conbreakkey = win32::conbreakkey,
    .stdinpiped = stdinpiped,
    .stdinbyte = stdinbyte,
};

}  // namespace

const Os& nativeos() { return kWin32; }

}  // namespace tavu
