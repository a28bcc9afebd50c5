// The Windows table: networking, process, file and time services here, the
// console and the IP Helper in their own files.
#include <windows.h>
#include <winnetwk.h>

#include <cstring>
#include <string>

#include "platform/win32/win32.h"

namespace tavu {
namespace {

// ---------------------------------------------------------------- networking

int32_t addconnection(const NetResource* res, const char* password, const char* username,
                      uint32_t flags) {
  if (!res) return ERROR_INVALID_PARAMETER;
  NETRESOURCEA nr = {};
  nr.dwScope = res->scope;
  nr.dwType = res->type;
  nr.dwDisplayType = res->displaytype;
  nr.dwUsage = res->usage;
  nr.lpLocalName = const_cast<char*>(res->localname);
  nr.lpRemoteName = const_cast<char*>(res->remotename);
  nr.lpComment = const_cast<char*>(res->comment);
  nr.lpProvider = const_cast<char*>(res->provider);
  return static_cast<int32_t>(WNetAddConnection2A(&nr, password, username, flags));
}

int32_t cancelconnection(const char* name, uint32_t flags, int force) {
  return static_cast<int32_t>(WNetCancelConnection2A(name, flags, force ? TRUE : FALSE));
}

int32_t getconnection(const char* localname, char* remote, uint32_t* len) {
  if (!len) return ERROR_INVALID_PARAMETER;
  DWORD size = *len;
  DWORD rc = WNetGetConnectionA(localname, remote, &size);
  *len = size;
  return static_cast<int32_t>(rc);
}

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

// WritePrivateProfileStringA looks for a file named without any directory in
// the Windows directory, while the settings reader opens the same name in the
// current directory. Such names are handed to the writer as ".\name" (or
// "C:.\name" for a drive-relative name) so that both work on one file.
int iniwrite(const char* section, const char* key, const char* value, const char* path) {
  if (!path || !*path) return 0;
  std::string file = path;
  if (file.find_first_of("\\/") == std::string::npos) {
    size_t at = (file.size() >= 2 && file[1] == ':') ? 2 : 0;
    file.insert(at, ".\\");
  }
  return WritePrivateProfileStringA(section, key, value, file.c_str()) ? 1 : 0;
}

void sleepms(unsigned ms) { Sleep(ms); }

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

// The settings file and the log always sit beside the program here.
bool userfolder(const char*) { return true; }
bool userfilesdir(int, char*, size_t) { return false; }

// The console code pages show 0xFE as a small filled square.
const char* infobullet() { return "\xFE"; }

const Os kWin32 = {
    addconnection,      cancelconnection,  getconnection,
    win32::coninfo,     win32::conclear,   win32::consetattr,
    win32::concursorto, win32::conkbhit,   win32::congetch,
    win32::conwrite,    modulepath,        logonuser,
    fileexists,         findsize,          removefile,
    appendfile,         iniwrite,          sleepms,
    localtimenow,       systemtimenow,     daylightnow,
    win32::netparams,   win32::adapters,   exitstatus,
    userfolder,        userfilesdir,      infobullet,
};

}  // namespace

const Os& nativeos() { return kWin32; }

}  // namespace tavu
