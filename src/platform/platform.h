// What differs between the builds outside the seam's table: constants the
// core sizes its buffers and texts by, and standard-library calls that go by
// other names on Windows. Everything else the core needs of the system goes
// through os() (platform/os.h).
#pragma once

#include <cstdint>
#include <ctime>

namespace tavu {

#ifdef _WIN32
// The separator placed between the program's directory and its files.
constexpr char kPathSep = '\\';
// The logged-on user's name: GetUserNameA is offered room for 24 characters.
constexpr int kLogonUserMax = 24;
// The console gives one key code per character.
constexpr bool kConsoleUtf8 = false;
#else
constexpr char kPathSep = '/';
// A login name is read whole, however long.
constexpr int kLogonUserMax = 256;
// A terminal sends text as UTF-8.
constexpr bool kConsoleUtf8 = true;
#endif

// The C library's time-zone set-up (tzset) and what it leaves: the standard
// offset in seconds west of UTC and the standard-time zone's name (never
// null).
inline void readtz(long* west, const char** name) {
#ifdef _WIN32
  _tzset();
  *west = _timezone;
  *name = _tzname[0];
#else
  tzset();
  *west = timezone;
  *name = tzname[0];
#endif
  if (!*name) *name = "";
}

// mktime with a 64-bit result on every build.
inline int64_t mktime64bit(std::tm* t) {
#ifdef _WIN32
  return static_cast<int64_t>(_mktime64(t));
#else
  return static_cast<int64_t>(std::mktime(t));
#endif
}

}  // namespace tavu
