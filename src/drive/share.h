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
// Read-ahead. The kernel asks for a file in pieces (128 KiB, or as far as
// the mount reads ahead), several at a time and not always in order; a
// piece near where the file's reads so far end is read from the server in
// a larger block, pieces within a block on its way wait for it, and the
// pieces after it are handed out from memory; at most kMaxAhead
// files keep such a block. A block is what the link carried in kAheadMs at
// the last block's pace (from kMinAheadBytes to kReadAheadBytes, at most
// twice the last one; the first is 1 MiB), so that no other request waits
// long behind one on a slow link. Any change made
// through the drive drops every block kept.
//
// Calls come from several threads at once. One lock guards the state kept
// here; it is held across the remote calls of everything but a file's data:
// a read's transfer, and a write's piece, go without it, so that requests
// by name never wait behind them.
//
// Small writes. Writes that follow on from each other are gathered per open
// file into pieces of up to kGatherBytes before they go to the server; any
// other operation on the file (and every operation that changes names)
// sends what was gathered first. A failed send is reported by the next
// write, flush (close) or fsync of that file, never dropped in silence.
// Given sender threads, a share sends a full piece behind the write that
// filled it: the write returns while a sender carries the piece to the
// server, and the program's next write is on its way meanwhile. A file has
// at most one piece on its way, and every operation that needs it on the
// server (a read, a rename, a truncation, times, another open) waits for
// that piece first; attributes and listings show the file's size with it
// and wait for nothing. With every sender busy, a full piece goes at once,
// as without senders.
// Files opened with O_APPEND gather nothing: each write goes to the end the
// file has on the server at that moment.
//
// Files removed or replaced while open here. SMB keeps a name while it is
// open, so such a file is moved to a hidden folder at the drive's root
// (kTrash, one name per drive and file) and removed at its last close; the
// drive's own handles are closed for the move and opened again there.
// libfuse does the same with a name of its own in the file's folder
// (.fuse_hidden...): that name is kept as an alias of the one in kTrash.
// kTrash never shows in a listing and can't be reached through the folder.
// A drive that starts removes what a drive that was killed left there
// (sweep).
//
// Files show as the mounting user's: folders and files rwx for the user
// (files without w when the server marks them read-only), nothing for
// group and others. chmod without any write bit sets the read-only
// attribute, with one clears it; other mode changes are accepted and
// change nothing.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/types.h>
#include <time.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "drive/remote.h"

namespace tavu::drive {

constexpr int64_t kRetryPauseMs = 5000;
// A file read in order holds up to three blocks of this size at once (the
// one handed out here, the worker's answer and the piece it fetches ahead):
// larger blocks cost memory and read no faster.
constexpr size_t kReadAheadBytes = 1 << 20;
constexpr size_t kMinAheadBytes = 128 << 10;
constexpr int64_t kAheadMs = 1000;
constexpr size_t kMaxAhead = 4;  // files holding a block at one time
// A read within this of where a file's reads so far end is read in order.
constexpr size_t kNearBytes = 256 << 10;
constexpr size_t kGatherBytes = 1 << 20;
// A gathered piece goes behind the writes that filled it when they were
// this large on average.
constexpr size_t kBehindBytes = 128 << 10;
inline constexpr char kTrash[] = ".tavu-deleted";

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

  // tag: a name no other drive on the share uses at the same time (the
  // hidden names of removed files start with it). senders: threads that
  // send full pieces of writes behind them (none: every send is made by
  // the call that needs it).
  Share(Remote& remote, uid_t uid, gid_t gid, Clock clock, std::string tag = "drive",
        size_t senders = 0);
  ~Share();
  Share(const Share&) = delete;
  Share& operator=(const Share&) = delete;

  using FillFn = std::function<void(const char* name, const struct stat& st)>;
  static constexpr uint64_t kNoFile = UINT64_MAX;

  // A call that names an open file (fh) reaches it by the name it has on the
  // server now: path is null for a file removed while open.
  int getattr(const char* path, struct stat* st, uint64_t fh = kNoFile);
  int readdir(const char* path, const FillFn& fill);
  int open(const char* path, int flags, uint64_t* fh);
  int create(const char* path, int flags, mode_t mode, uint64_t* fh);
  int read(uint64_t fh, char* buf, size_t size, off_t offset);
  int write(uint64_t fh, const char* buf, size_t size, off_t offset);
  // Sends what was gathered for the file; the error of any earlier send.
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
  int utimens(const char* path, const struct timespec ts[2], uint64_t fh = kNoFile);
  int statfs(const char* path, struct statvfs* st);
  int chmod(const char* path, mode_t mode, uint64_t fh = kNoFile);
  // To the mounting user's own uid and gid (or -1): accepted, nothing
  // changes; to anyone else EPERM.
  int chown(const char* path, uid_t uid, gid_t gid);
  // Whether an open file's writes bypass the kernel's page cache: with
  // O_APPEND the kernel would place them at the end it knows; a file open
  // for writing only has nothing to read back, and its data reaches the
  // drive without a copy into the cache first (the kernel keeps other
  // descriptors' cached pages in step).
  static bool direct(int flags) {
    return (flags & O_APPEND) != 0 || (flags & O_ACCMODE) == O_WRONLY;
  }

  // Removes what drives that ended without closing their files left in
  // kTrash (files another client still holds stay).
  void sweep();

  // Closes every file still open (at the end of the server's life).
  void closeall();
  // The connection was cut from outside (see server.cc): the pause starts
  // now, as after any connection trouble.
  void lost() { pausedtill_ = clock_() + kRetryPauseMs; }
  size_t openfiles() const {
    std::lock_guard<std::mutex> g(lock_);
    return open_.size();
  }

 private:
  // Runs one remote call, unless the server was lost a moment ago; turns its
  // result into the local answer.
  template <typename Fn>
  auto guarded(Fn fn) -> decltype(fn());
  int pathop(const std::function<int()>& fn);
  // A transfer on an open file's handle, made without the lock so that
  // other requests go on meanwhile. A rename of the file meanwhile (which
  // opens it again under its new name) closes the handle under it: the
  // transfer fails, and is made again on the file's new handle. Returns
  // with the lock held.
  ssize_t transfer(std::unique_lock<std::mutex>& g, uint64_t fh, uint64_t rfh,
                   const std::function<ssize_t(uint64_t)>& fn);

  // What was read ahead for one open file.
  struct Ahead {
    off_t start = 0;
    std::string data;
    size_t asked = 0;  // the size of the block asked for
    off_t next = -1;   // where the reads so far end
    // The block on its way from the server: reads within it wait for it.
    off_t fetching = -1;
    size_t fetchsize = 0;
  };
  void dropahead() {
    ahead_.clear();
    ++changes_;
  }
  void limitahead(uint64_t fh);

  // One file open through the drive; the id the kernel holds stays while
  // the server's handle behind it may change (see moveopen).
  struct Open {
    uint64_t remote = 0;
    bool ok = true;    // false: the handle could not be opened again
    std::string path;  // as the server names it
    int flags = 0;     // O_ACCMODE and O_APPEND
    std::string pending;  // gathered writes, not sent yet
    off_t pendingat = 0;
    int error = 0;  // of a send that failed, until reported
    // When the drive last wrote to it. The server may show a file's new
    // modification time only once its handle is closed, and the kernel
    // sends the close after the program's close() has returned, beside
    // its next requests: until then the attributes show at least this.
    struct timespec wrote = {};
    // The server stamps a file written through a handle with the time that
    // handle closes (and its access time with the one it had at the open),
    // over times set by hand meanwhile through another handle, which is
    // all SMB offers here (times are set by name): times set while this
    // handle was open and written are set again once it is closed.
    bool written = false;
    bool settimes = false;
    struct timeval times[2] = {};
    // A piece on its way to the server, sent without the lock (by a sender
    // or by the call that filled it), which alone touches it meanwhile.
    bool sending = false;
    std::string outgoing;
    off_t outgoingat = 0;
    size_t gathered = 0;  // writes in pending
  };
  Open* file(uint64_t fh);
  int mapped(const char* path, std::string* out);
  int named(const char* path, uint64_t fh, std::string* out);
  // Under the lock: waits until no piece of the chosen files is on its way
  // (the lock is let go meanwhile).
  void settle(const std::function<bool(const Open&)>& which);
  void settle(uint64_t fh);
  // Sends what was gathered for a file with nothing of it on its way,
  // holding the lock; the error stays with the file.
  int pushsettled(Open& f);
  // The same for the chosen files (or the path's), once they are settled.
  void pushwhere(const std::function<bool(const Open&)>& which);
  void pushpath(std::string path);
  // Sends what was gathered for the chosen files that have no piece on its
  // way; the others wait for nothing here, and show by unsent() what they
  // hold.
  void pushidle(const std::function<bool(const Open&)>& which);
  // The end of what was written to the path through the drive and is not
  // on the server yet (a piece on its way, or gathered); 0 for nothing.
  off_t unsent(const std::string& path) const;
  // The file's full gathered piece goes to a sender, or is sent here
  // without the lock (when it is made of small writes, or every sender is
  // busy); 0, or the error of the piece before it or of this one.
  int sendfull(std::unique_lock<std::mutex>& g, uint64_t fh);
  // Sends the file's outgoing piece (sending set) without the lock, which
  // is held again on return.
  int sendpiece(std::unique_lock<std::mutex>& g, uint64_t fh);
  // Sends what was gathered for the file, after any piece on its way,
  // without the lock; 0 or the error (which stays with the file).
  int pushfile(std::unique_lock<std::mutex>& g, uint64_t fh);
  void sender();
  void recycle(std::string& buf);
  void queuepiece(uint64_t fh, Open& f);
  // Sends a write of at least a piece's size behind it, when a sender is
  // free; false: it is the caller's to send.
  bool sendlarge(uint64_t fh, const char* buf, size_t size, off_t offset);
  std::vector<uint64_t> openunder(const std::string& path);
  int moveopen(const std::string& from, const std::string& to);
  void reopen(Open& f);
  int hide(const std::string& path, std::string* where = nullptr);
  int removefile(const std::string& path);
  void closeremote(Open& f);
  void forget(const std::string& path);

  Remote& remote_;
  std::map<uint64_t, Ahead> ahead_;
  uid_t uid_;
  gid_t gid_;
  Clock clock_;
  std::string tag_;
  std::atomic<int64_t> pausedtill_{0};
  mutable std::mutex lock_;
  std::condition_variable fetched_;  // a read-ahead block arrived (or failed)
  uint64_t changes_ = 0;               // counts dropahead(): a block read across one is not kept
  size_t block_ = 8 * kMinAheadBytes;  // the next read-ahead block's size
  std::map<uint64_t, Open> open_;
  uint64_t lastfh_ = 0;
  std::set<std::string> removed_;  // hidden names of removed files still open
  uint64_t lasthidden_ = 0;
  std::map<std::string, std::string> aliases_;  // libfuse's hidden names, in kTrash
  // Sending behind: files with a full piece for the senders, in order.
  size_t senders_ = 0;
  std::vector<std::thread> threads_;
  std::deque<uint64_t> queue_;
  size_t inflight_ = 0;  // pieces queued or on their way
  std::vector<std::string> spare_;  // empty buffers of a piece's size
  bool ending_ = false;
  std::condition_variable work_;       // for the senders: a piece to send, or the end
  std::condition_variable_any sent_;   // a piece arrived (waited on with lock_ itself)
};

}  // namespace tavu::drive
