// The drive server's one interface to the file server: the operations a
// mounted share needs, in POSIX terms, on paths relative to the drive's root
// ("/" is the share or the connected folder). The real one speaks SMB
// (smbremote.cc); tests put a scripted stand-in behind it.
//
// Every call returns 0 (or a byte count) on success, or the negative errno
// the library gave. Connection troubles come back as they are (ETIMEDOUT,
// ECONNRESET...); the caller decides what they mean.
#pragma once

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/types.h>
#include <time.h>

#include <cstdint>
#include <functional>
#include <string>

namespace tavu::drive {

class Remote {
 public:
  virtual ~Remote() = default;

  // An entry of a folder listing with its attributes; "." and ".." never
  // come through.
  using ListFn = std::function<void(const char* name, const struct stat& st)>;

  virtual int stat(const std::string& path, struct stat* st) = 0;
  // The whole listing of a folder in one pass.
  virtual int list(const std::string& path, const ListFn& each) = 0;
  // Opens (O_CREAT/O_EXCL/O_TRUNC as given); *fh names the open file.
  virtual int open(const std::string& path, int flags, mode_t mode, uint64_t* fh) = 0;
  virtual ssize_t read(uint64_t fh, char* buf, size_t size, off_t offset) = 0;
  virtual ssize_t write(uint64_t fh, const char* buf, size_t size, off_t offset) = 0;
  virtual int truncate(uint64_t fh, off_t size) = 0;
  virtual int close(uint64_t fh) = 0;
  virtual int unlink(const std::string& path) = 0;
  virtual int mkdir(const std::string& path, mode_t mode) = 0;
  virtual int rmdir(const std::string& path) = 0;
  virtual int rename(const std::string& from, const std::string& to) = 0;
  // Access and modification times, whole seconds and microseconds.
  virtual int utimes(const std::string& path, const struct timeval times[2]) = 0;
  virtual int statvfs(const std::string& path, struct statvfs* st) = 0;
  // Sets or clears the read-only attribute, and nothing else.
  virtual int setreadonly(const std::string& path, bool readonly) = 0;
};

}  // namespace tavu::drive
