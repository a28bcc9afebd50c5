// File plumbing of the POSIX backends and the drive server (file-posix.h).
#include "platform/posix/base/file-posix.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace tavu::posix {

int Fd::release() {
  int fd = fd_;
  fd_ = -1;
  return fd;
}

void Fd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

bool Fd::close() {
  int fd = release();
  return fd < 0 || ::close(fd) == 0;
}

bool readall(int fd, std::string* out, size_t max) {
  char buf[65536];
  size_t got = 0;
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    out->append(buf, static_cast<size_t>(n));
    got += static_cast<size_t>(n);
    if (got > max) return false;
  }
}

bool writeall(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

Fd openlock(int dirfd, const char* name) {
  Fd fd(::openat(dirfd, name,
                 O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0600));
  struct stat st;
  if (fd.ok() && (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))) fd.reset();
  return fd;
}

bool lockwait(int fd, int ms) {
  if (ms == kWaitForever) {
    int r;
    do {
      r = ::flock(fd, LOCK_EX);
    } while (r != 0 && errno == EINTR);
    return r == 0;
  }
  constexpr int kPollMs = 10;
  for (int waited = 0;; waited += kPollMs) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
    if (errno != EWOULDBLOCK && errno != EINTR) return false;
    if (waited >= ms) return false;
    struct timespec ts = {0, kPollMs * 1000000L};
    ::nanosleep(&ts, nullptr);
  }
}

namespace {

// Gives the new file its owner and mode and its data, and syncs it.
bool fill(int fd, const Replacement& r) {
  const struct stat* old = r.owner;
  if (old && (old->st_uid != ::geteuid() || old->st_gid != ::getegid()))
    (void)!::fchown(fd, old->st_uid, old->st_gid);  // best effort
  return ::fchmod(fd, r.mode) == 0 && writeall(fd, r.data) && ::fsync(fd) == 0;
}

// Creates the temporary file under its fixed name, mode 0600. Whatever is
// there already (a copy a killed run left, or a pipe, a device or a link
// put in its place) is removed first: the caller holds the file's lock, so
// no other writer uses the name, and nothing under it is ever opened, so
// nothing can make the open wait or write elsewhere.
Fd freshtemp(int dirfd, const std::string& temp) {
  if (::unlinkat(dirfd, temp.c_str(), 0) != 0 && errno != ENOENT) return Fd();
  return Fd(::openat(dirfd, temp.c_str(),
                     O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK,
                     0600));
}

// The named temporary file: filled, closed and renamed over the file.
bool replacenamed(int dirfd, const std::string& name, Fd fd, const std::string& temp,
                  const Replacement& r) {
  if (!fd.ok()) return false;
  bool ok = fill(fd.get(), r);
  ok = fd.close() && ok;
  if (ok) ok = ::renameat(dirfd, temp.c_str(), dirfd, name.c_str()) == 0;
  if (!ok) ::unlinkat(dirfd, temp.c_str(), 0);
  return ok;
}

// The unnamed way: 1 done, 0 failed, -1 when the system has no unnamed
// files (or no /proc to name one by).
int replaceunnamed(int dirfd, const std::string& name, const std::string& temp,
                   const Replacement& r) {
#ifdef O_TMPFILE
  Fd fd(::openat(dirfd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
  if (!fd.ok()) return (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL) ? -1 : 0;
  if (!fill(fd.get(), r)) return 0;
  // Named under the lock, so no other writer uses the name; one left by a
  // run killed between the two steps below goes first.
  if (::unlinkat(dirfd, temp.c_str(), 0) != 0 && errno != ENOENT) return 0;
  const std::string self = "/proc/self/fd/" + std::to_string(fd.get());
  if (::linkat(AT_FDCWD, self.c_str(), dirfd, temp.c_str(), AT_SYMLINK_FOLLOW) != 0)
    return (errno == ENOENT || errno == EXDEV) ? -1 : 0;
  if (::renameat(dirfd, temp.c_str(), dirfd, name.c_str()) != 0) {
    ::unlinkat(dirfd, temp.c_str(), 0);
    return 0;
  }
  return 1;
#else
  (void)dirfd, (void)name, (void)temp, (void)r;
  return -1;
#endif
}

}  // namespace

bool replacefile(int dirfd, const std::string& name, const std::string& temp,
                 const Replacement& r) {
  int done = r.how == TempFile::unnamed ? replaceunnamed(dirfd, name, temp, r) : -1;
  bool ok = done > 0;
  if (done < 0) ok = replacenamed(dirfd, name, freshtemp(dirfd, temp), temp, r);
  if (!ok) return false;
  // The rename itself is done; this only hurries it to the disk.
  Fd dir(::openat(dirfd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.ok()) ::fsync(dir.get());
  return true;
}

bool thisaccount(Account* out) {
  struct passwd pw;
  struct passwd* found = nullptr;
  char scratch[4096];
  if (getpwuid_r(::geteuid(), &pw, scratch, sizeof scratch, &found) != 0 || !found) return false;
  out->name = found->pw_name ? found->pw_name : "";
  out->home = found->pw_dir ? found->pw_dir : "";
  return true;
}

}  // namespace tavu::posix
