// What the drive's folder answers: the file operations of a mounted share,
// with the answers a local program expects (FUSE's convention: 0 or a byte
// count, or a negative errno).
//
// Lost server. A connection trouble (timeout, reset, refused, or the
// connection cut by the server's watchdog) fails the operation with EIO, and
// for kRetryPauseMs afterwards every operation fails with EIO at once
// instead of waiting on the network again; the next one after the pause
// tries again (the remote side logs on again by itself).
//
// Read-ahead. The kernel asks for a file in pieces of 128 KiB; a piece that
// follows on from the last one is read from the server in a larger block,
// and the pieces after it are handed out from memory; at most kMaxAhead
// files keep such a block. A block is what the link carried in kAheadMs at
// the last block's pace (from kMinAheadBytes to kReadAheadBytes, at most
// twice the last one; the first is 1 MiB), so that no other request waits
// long behind one on a slow link. Any change made
// through the drive drops every block kept.
//
// Files show as the mounting user's: folders rwx for the user, files rw (r
// when the server marks them read-only), nothing for group and others.
#pragma once

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/types.h>
#include <time.h>

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>

#include "drive/remote.h"

namespace tavu::drive {

constexpr int64_t kRetryPauseMs = 5000;
constexpr size_t kReadAheadBytes = 4 << 20;
constexpr size_t kMinAheadBytes = 128 << 10;
constexpr int64_t kAheadMs = 1000;
constexpr size_t kMaxAhead = 8;  // files holding a block at one time

// Whether an errno from the remote side means the server was lost (rather
// than an answer from it).
bool lostserver(int err);

// The errno a local program gets for an errno from the remote side.
int localerrno(int err);

// A stat from the remote side as the folder shows it.
struct stat localstat(const struct stat& remote, uid_t uid, gid_t gid);

class Share {
 public:
  using Clock = std::function<int64_t()>;  // milliseconds, monotonic

  Share(Remote& remote, uid_t uid, gid_t gid, Clock clock);

  using FillFn = std::function<void(const char* name, const struct stat& st)>;

  int getattr(const char* path, struct stat* st);
  int readdir(const char* path, const FillFn& fill);
  int open(const char* path, int flags, uint64_t* fh);
  int create(const char* path, int flags, mode_t mode, uint64_t* fh);
  int read(uint64_t fh, char* buf, size_t size, off_t offset);
  int write(uint64_t fh, const char* buf, size_t size, off_t offset);
  // Writes reach the server before write returns: there is nothing to flush.
  int flush(uint64_t fh);
  int release(uint64_t fh);
  // fh == kNoFile: by path.
  int truncate(const char* path, off_t size, uint64_t fh);
  int unlink(const char* path);
  int mkdir(const char* path, mode_t mode);
  int rmdir(const char* path);
  // flags: 0 (replacing an existing file or empty folder), RENAME_NOREPLACE;
  // anything else is EINVAL.
  int rename(const char* from, const char* to, unsigned flags);
  // UTIME_NOW and UTIME_OMIT as utimensat takes them.
  int utimens(const char* path, const struct timespec ts[2]);
  int statfs(const char* path, struct statvfs* st);

  // Closes every file still open (at the end of the server's life).
  void closeall();
  // The connection was cut from outside (see server.cc): the pause starts
  // now, as after any connection trouble.
  void lost() { pausedtill_ = clock_() + kRetryPauseMs; }
  size_t openfiles() const { return open_.size(); }

  static constexpr uint64_t kNoFile = UINT64_MAX;

 private:
  // Runs one remote call, unless the server was lost a moment ago; turns its
  // result into the local answer.
  template <typename Fn>
  auto guarded(Fn fn) -> decltype(fn());
  int pathop(const std::function<int()>& fn);

  // What was read ahead for one open file.
  struct Ahead {
    off_t start = 0;
    std::string data;
    size_t asked = 0;  // the size of the block asked for
    off_t next = -1;  // where a read that follows on would start
  };
  void dropahead() { ahead_.clear(); }
  void limitahead(uint64_t fh);

  Remote& remote_;
  std::map<uint64_t, Ahead> ahead_;
  size_t block_ = 8 * kMinAheadBytes;  // the next read-ahead block's size
  uid_t uid_;
  gid_t gid_;
  Clock clock_;
  int64_t pausedtill_ = 0;
  std::set<uint64_t> open_;
};

}  // namespace tavu::drive
