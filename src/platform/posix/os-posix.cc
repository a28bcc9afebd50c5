// The POSIX table: process, file and time services here, the larger
// replacements (connections, terminal, INI writer, host) in their own files.
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "drive/drive.h"
#include "platform/backend.h"
#include "platform/posix/base/conntable-posix.h"
#include "platform/posix/base/file-posix.h"
#include "platform/posix/base/userdirs-posix.h"
#include "platform/posix/smb-posix.h"
#include "text/text.h"

namespace tavu {
namespace {

constexpr int kAppendLockMs = 2000;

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

// The login name of the effective user, whole: the caller's buffer is made
// for the longest name the system allows.
bool logonuser(char* buf, size_t size) {
  if (size == 0) return false;
  buf[0] = '\0';
  posix::Account account;
  const char* name = posix::thisaccount(&account) ? account.name.c_str() : nullptr;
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

// Appends with one write on a descriptor opened for appending, so rows of
// parallel runs never mix. A short write (a full disk, a size limit) is
// taken back, so that no half row stays for the next row to be joined
// onto; an exclusive lock on the file, held by every run for its append,
// makes sure nothing was appended after it in the meantime.
bool appendfile(const char* path, const char* data, size_t size) {
  if (!path || !*path) return false;
  // Never blocks on a pipe or a device; the log may name users, servers and
  // shares, so only its owner reads it.
  posix::Fd file(
      open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0600));
  struct stat st;
  if (!file.ok() || fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  const int fd = file.get();
  const bool locked = posix::lockwait(fd, kAppendLockMs);
  off_t before = lseek(fd, 0, SEEK_END);
  // One write: a second one past a file-size limit would end the process
  // before the first could be taken back.
  ssize_t n;
  do {
    n = write(fd, data, size);
  } while (n < 0 && errno == EINTR);
  const size_t done = n > 0 ? static_cast<size_t>(n) : 0;
  bool ok = done == size;
  if (!ok && done > 0 && before >= 0) {
    // Without the lock another run may have appended behind this one; the
    // file is cut back only when it ends where this write left it.
    off_t end = lseek(fd, 0, SEEK_END);
    if (locked || end == before + static_cast<off_t>(done)) {
      while (ftruncate(fd, before) != 0 && errno == EINTR) {
      }
    }
  }
  if (!file.close()) ok = false;  // also drops the lock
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

// A socket counts as a pipe: some launchers hand one over as standard input.
bool stdinpiped() {
  struct stat st;
  return fstat(STDIN_FILENO, &st) == 0 &&
         (S_ISFIFO(st.st_mode) || S_ISREG(st.st_mode) || S_ISSOCK(st.st_mode));
}

int stdinbyte() {
  unsigned char c;
  for (;;) {
    ssize_t n = read(STDIN_FILENO, &c, 1);
    if (n == 1) return c;
    if (n < 0 && errno == EINTR) continue;
    return -1;
  }
}

// Failures of open that may pass when tried again: the system short of
// descriptors or memory, an interrupted call, a file that is not there yet.
bool maypass(int err) {
  return err == EINTR || err == EAGAIN || err == EMFILE || err == ENFILE || err == ENOMEM ||
         err == ENOENT || err == ETXTBSY;
}

FILE* openread(const char* path, bool* transient) {
  *transient = false;
  if (!path || !*path) return nullptr;
  posix::Fd fd(open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!fd.ok()) {
    *transient = maypass(errno);
    return nullptr;
  }
  struct stat st;
  if (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;
  FILE* f = fdopen(fd.get(), "rb");
  if (!f) {
    *transient = maypass(errno);
    return nullptr;
  }
  fd.release();  // the stream owns it now
  return f;
}

bool storetrouble(int32_t code, char* text, size_t size) {
  using conntable::Table;
  if (code != conntable::kSessionTrouble && code != conntable::kProfileTrouble) return false;
  std::string what =
      conntable::troubletext(code == conntable::kSessionTrouble ? Table::session : Table::profile);
  if (size > 0) strcopyn(text, what.c_str(), static_cast<int>(size) - 1);
  return true;
}

const Os kPosix = {
    .addconnection = posix::addconnection,
    .cancelconnection = posix::cancelconnection,
    .getconnection = posix::getconnection,
    .remembered = posix::remembered,
    .coninfo = posix::coninfo,
    .conclear = posix::conclear,
    .consetattr = posix::consetattr,
    .concursorto = posix::concursorto,
    .conkbhit = posix::conkbhit,
    .congetch = posix::congetch,
    .conwrite = posix::conwrite,
    .modulepath = modulepath,
    .logonuser = logonuser,
    .fileexists = fileexists,
    .findsize = findsize,
    .removefile = removefile,
    .appendfile = appendfile,
    .iniwrite = posix::iniwrite,
    .sleepms = sleepms,
    .localtime = localtimenow,
    .systemtime = systemtimenow,
    .daylightnow = daylightnow,
    .netparams = posix::netparams,
    .adapters = posix::adapters,
    .exitstatus = exitstatus,
    .keepsecret = drive::keepsecret,
    .conhaskeys = posix::conhaskeys,
    .conbreakkey = posix::conbreakkey,
    .stdinpiped = stdinpiped,
    .stdinbyte = stdinbyte,
    .openread = openread,
    .storetrouble = storetrouble,
    .worthwaiting = posix::worthwaiting,
    .userfolder = posix::userfolder,
    .userfilesdir = posix::userfilesdir,
    .trustedfile = posix::trustedfile,
    .infobullet = posix::infobullet,
};

}  // namespace

const Os& nativeos() { return kPosix; }

}  // namespace tavu
