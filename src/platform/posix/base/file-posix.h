// File plumbing shared by the POSIX backends and the drive server: an owned
// descriptor, whole reads and writes, the lock files that keep parallel runs
// apart, the replacement of a file that never leaves it half written, and
// the account of the effective user.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace tavu::posix {

// A file descriptor, closed when it goes out of scope; -1 holds none.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(Fd&& other) noexcept : fd_(other.release()) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;

  int get() const { return fd_; }
  bool ok() const { return fd_ >= 0; }
  // Hands the descriptor over; this one then holds none.
  int release();
  // Closes the one held and takes fd.
  void reset(int fd = -1);
  // Closes now and reports whether the close succeeded (a write may only
  // fail there, on some file systems).
  bool close();

 private:
  int fd_ = -1;
};

// Appends everything up to end of file to out. false on a read error, or
// when the file holds more than max bytes (out then holds what was read).
bool readall(int fd, std::string* out, size_t max = static_cast<size_t>(-1));

// Writes all of data, going on after interruptions and short writes.
bool writeall(int fd, std::string_view data);

// Wait for lockwait that never gives up.
constexpr int kWaitForever = -1;

// Opens (creating, mode 0600) the lock file name in the folder dirfd
// (AT_FDCWD: name is a path). The lock file is never followed as a link and
// must be a regular file: a pipe or a device in its place must not hold the
// run. Not ok() on failure.
Fd openlock(int dirfd, const char* name);

// Takes an exclusive flock on fd, waiting at most ms milliseconds for
// another holder to let go (kWaitForever: as long as it takes).
bool lockwait(int fd, int ms);

// How the new contents are made before they take the file's place. Either
// way the temporary name is fixed (the caller's), so a copy a killed run
// left there is found and removed by the next write, and whatever stands
// under the name (a pipe, a device, a link) is removed, never opened.
enum class TempFile {
  // Created under the temporary name with mode 0600, removed again when
  // anything fails.
  named,
  // A file without a name (O_TMPFILE), linked under the temporary name only
  // once complete and synced, so a killed run leaves no copy behind; where
  // the system has no such files, the named way.
  unnamed,
};

struct Replacement {
  std::string_view data;  // the new contents
  mode_t mode = 0600;
  const struct stat* owner = nullptr;  // the old file: its owner is kept where allowed
  TempFile how = TempFile::named;
};

// Puts new contents in place of name in the folder dirfd: a temporary file
// beside it gets them, is synced and renamed over the file, then the folder
// is synced. Callers hold the file's lock, as the temporary name is fixed.
// On failure the old file stays as it was.
bool replacefile(int dirfd, const std::string& name, const std::string& temp,
                 const Replacement& r);

// The effective user's entry in the account database.
struct Account {
  std::string name;  // login name
  std::string home;  // home folder
};
bool thisaccount(Account* out);

}  // namespace tavu::posix
