// The POSIX table: process, file and time services here, the larger
// replacements (connections, terminal, INI writer, host) in their own files.
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/posix/posix.h"
#include "platform/posix/userdirs-posix.h"

namespace tavu {
namespace {

bool modulepath(char* buf, size_t size) {
  if (size == 0) return false;
  ssize_t n = readlink("/proc/self/exe", buf, size - 1);
  if (n <= 0 || static_cast<size_t>(n) >= size - 1) {
    buf[0] = '\0';
    return false;
  }
  buf[n] = '\0';
  return true;
}

bool logonuser(char* buf, size_t size) {
  if (size == 0) return false;
  buf[0] = '\0';
  const char* name = nullptr;
  struct passwd pw;
  struct passwd* found = nullptr;
  char scratch[4096];
  if (getpwuid_r(geteuid(), &pw, scratch, sizeof scratch, &found) == 0 && found)
    name = found->pw_name;
  if (!name || !*name) name = getenv("USER");
  if (!name || !*name) return false;
  size_t n = std::strlen(name);
  if (n >= size) return false;  // too long for the caller: stays empty
  std::memcpy(buf, name, n + 1);
  return true;
}

bool fileexists(const char* path) {
  struct stat st;
  return path && *path && stat(path, &st) == 0;
}

bool findsize(const char* path, uint32_t* lowsize) {
  struct stat st;
  if (!path || !*path || stat(path, &st) != 0) return false;
  *lowsize = static_cast<uint32_t>(static_cast<uint64_t>(st.st_size) & 0xffffffffu);
  return true;
}

bool removefile(const char* path) { return path && unlink(path) == 0; }

bool appendfile(const char* path, const char* data, size_t size) {
  int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  ssize_t n;
  do {
    n = write(fd, data, size);
  } while (n < 0 && errno == EINTR);
  bool ok = n == static_cast<ssize_t>(size);
  if (close(fd) != 0) ok = false;
  return ok;
}

void sleepms(unsigned ms) {
  struct timespec ts = {static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

void filltime(SysTime* t, bool local) {
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  struct tm tmv;
  if (local)
    localtime_r(&now.tv_sec, &tmv);
  else
    gmtime_r(&now.tv_sec, &tmv);
  t->year = tmv.tm_year + 1900;
  t->month = tmv.tm_mon + 1;
  t->day = tmv.tm_mday;
  t->hour = tmv.tm_hour;
  t->minute = tmv.tm_min;
  t->second = tmv.tm_sec;
  t->millis = static_cast<int>(now.tv_nsec / 1000000);
}

void localtimenow(SysTime* t) { filltime(t, true); }
void systemtimenow(SysTime* t) { filltime(t, false); }

// Daylight saving time in effect now, as the C library itself answers.
int daylightnow() {
  time_t now = time(nullptr);
  struct tm tmv;
  if (!localtime_r(&now, &tmv)) return 0;
  return tmv.tm_isdst > 0 ? 1 : 0;
}

// The system keeps 8 bits of an exit status: codes 0 to 255 pass as they
// are, larger ones modulo 256, and a failure never turns into success.
int exitstatus(int32_t code) {
  if (code >= 0 && code <= 255) return code;
  int low = static_cast<int>(static_cast<uint32_t>(code) & 0xffu);
  return low == 0 ? 255 : low;
}

const Os kPosix = {
    posix::addconnection, posix::cancelconnection, posix::getconnection,
    posix::coninfo,       posix::conclear,         posix::consetattr,
    posix::concursorto,   posix::conkbhit,         posix::congetch,
    posix::conwrite,      modulepath,              logonuser,
    fileexists,           findsize,                removefile,
    appendfile,           posix::iniwrite,         sleepms,
    localtimenow,         systemtimenow,           daylightnow,
    posix::netparams,     posix::adapters,         exitstatus,
    posix::userfolder,   posix::userfilesdir,     posix::infobullet,
};

}  // namespace

const Os& nativeos() { return kPosix; }

}  // namespace tavu
