#include "drive/share.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace tavu::drive {

namespace {

constexpr int kLost[] = {ETIMEDOUT, ECONNRESET, ECONNREFUSED, ECONNABORTED,
                         EPIPE,     ENOTCONN,   EHOSTUNREACH, ENETUNREACH,
                         EHOSTDOWN, ENETDOWN,   ENETRESET,    ESHUTDOWN};

// Answers of the server that mean the same to a local program.
constexpr int kPassed[] = {ENOENT, EACCES, EPERM,   EEXIST, ENOTEMPTY,    ENOSPC,
                           EROFS,  EISDIR, ENOTDIR, EINVAL, ENAMETOOLONG, EFBIG,
                           EDQUOT, EBUSY,  ETXTBSY, EXDEV,  ELOOP,        ENOTSUP,
                           ENOMEM, EAGAIN, EMFILE,  ENFILE};

template <size_t N>
bool among(int err, const int (&list)[N]) {
  for (int e : list)
    if (e == err) return true;
  return false;
}

struct timespec realnow() {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return ts;
}

}  // namespace

bool lostserver(int err) { return among(err, kLost); }

int localerrno(int err) {
  if (among(err, kPassed)) return err;
  return EIO;  // lost server, a file handle of a lost connection, the rest
}

struct stat localstat(const struct stat& remote, uid_t uid, gid_t gid) {
  struct stat st = {};
  bool dir = S_ISDIR(remote.st_mode);
  mode_t perm = dir ? 0700 : ((remote.st_mode & S_IWUSR) ? 0600 : 0400);
  st.st_mode = (dir ? S_IFDIR : S_IFREG) | perm;
  st.st_nlink = dir ? 2 : 1;
  st.st_uid = uid;
  st.st_gid = gid;
  st.st_size = dir ? 0 : remote.st_size;
  st.st_blksize = 1 << 20;
  st.st_blocks = (st.st_size + 511) / 512;
  st.st_atim = remote.st_atim;
  st.st_mtim = remote.st_mtim;
  st.st_ctim = remote.st_ctim;
  return st;
}

Share::Share(Remote& remote, uid_t uid, gid_t gid, Clock clock)
    : remote_(remote), uid_(uid), gid_(gid), clock_(std::move(clock)) {}

template <typename Fn>
auto Share::guarded(Fn fn) -> decltype(fn()) {
  if (clock_() < pausedtill_) return -EIO;
  auto r = fn();
  if (r >= 0) return r;
  int err = static_cast<int>(-r);
  if (lostserver(err)) pausedtill_ = clock_() + kRetryPauseMs;
  return -localerrno(err);
}

int Share::pathop(const std::function<int()>& fn) { return guarded(fn); }

int Share::getattr(const char* path, struct stat* st) {
  struct stat remote = {};
  int r = guarded([&] { return remote_.stat(path, &remote); });
  if (r == 0) *st = localstat(remote, uid_, gid_);
  return r;
}

int Share::readdir(const char* path, const FillFn& fill) {
  return guarded([&] {
    return remote_.list(path, [&](const char* name, const struct stat& st) {
      fill(name, localstat(st, uid_, gid_));
    });
  });
}

int Share::open(const char* path, int flags, uint64_t* fh) {
  if (flags & O_TRUNC) dropahead();
  int r = guarded([&] { return remote_.open(path, flags & (O_ACCMODE | O_TRUNC), 0, fh); });
  if (r == 0) open_.insert(*fh);
  return r;
}

int Share::create(const char* path, int flags, mode_t mode, uint64_t* fh) {
  dropahead();
  int want = (flags & (O_ACCMODE | O_TRUNC | O_EXCL)) | O_CREAT;
  int r = guarded([&] { return remote_.open(path, want, mode, fh); });
  if (r == 0) open_.insert(*fh);
  return r;
}

int Share::read(uint64_t fh, char* buf, size_t size, off_t offset) {
  Ahead& a = ahead_[fh];
  const bool follows = offset == a.next;
  a.next = offset + static_cast<off_t>(size);
  const off_t end = a.start + static_cast<off_t>(a.data.size());
  if (offset >= a.start && offset < end) {
    size_t n = std::min(size, static_cast<size_t>(end - offset));
    if (n == size || a.data.size() < a.asked) {  // all there, or the file ends
      std::memcpy(buf, a.data.data() + (offset - a.start), n);
      return static_cast<int>(n);
    }
  }
  if (!follows || size >= block_) {
    a.data.clear();
    return static_cast<int>(guarded([&] { return remote_.read(fh, buf, size, offset); }));
  }
  limitahead(fh);
  a.asked = block_;
  a.data.resize(a.asked);
  const int64_t began = clock_();
  ssize_t got = guarded([&] { return remote_.read(fh, a.data.data(), a.asked, offset); });
  if (got == static_cast<ssize_t>(a.asked)) {
    // The next block: what this one's pace carries in kAheadMs.
    int64_t ms = std::max<int64_t>(clock_() - began, 1);
    size_t pace = static_cast<size_t>(std::min<int64_t>(
        static_cast<int64_t>(a.asked) * kAheadMs / ms, static_cast<int64_t>(kReadAheadBytes)));
    pace = std::min(pace, 2 * a.asked);  // grows step by step
    block_ = std::max(kMinAheadBytes, pace / kMinAheadBytes * kMinAheadBytes);
  }
  if (got < 0) {
    a.data.clear();
    return static_cast<int>(got);
  }
  a.data.resize(static_cast<size_t>(got));
  a.start = offset;
  size_t n = std::min(size, a.data.size());
  std::memcpy(buf, a.data.data(), n);
  return static_cast<int>(n);
}

// At most kMaxAhead files keep a block: a new one pushes the others' out.
void Share::limitahead(uint64_t fh) {
  size_t holding = 0;
  for (const auto& [id, a] : ahead_)
    if (id != fh && a.data.capacity() > 0) ++holding;
  if (holding < kMaxAhead) return;
  for (auto& [id, a] : ahead_)
    if (id != fh) std::string().swap(a.data);
}

int Share::write(uint64_t fh, const char* buf, size_t size, off_t offset) {
  dropahead();
  return static_cast<int>(guarded([&] { return remote_.write(fh, buf, size, offset); }));
}

int Share::flush(uint64_t) { return 0; }

// Closing never fails for the kernel: the file is gone from its side
// whatever the server answers.
int Share::release(uint64_t fh) {
  ahead_.erase(fh);
  if (open_.erase(fh) == 0) return 0;
  if (clock_() >= pausedtill_) {
    int r = remote_.close(fh);
    if (r < 0 && lostserver(-r)) pausedtill_ = clock_() + kRetryPauseMs;
  } else {
    remote_.close(fh);  // drops the handle; no wait on a lost server
  }
  return 0;
}

int Share::truncate(const char* path, off_t size, uint64_t fh) {
  dropahead();
  if (fh != kNoFile) return guarded([&] { return remote_.truncate(fh, size); });
  uint64_t tmp = 0;
  int r = guarded([&] { return remote_.open(path, O_WRONLY, 0, &tmp); });
  if (r != 0) return r;
  r = guarded([&] { return remote_.truncate(tmp, size); });
  remote_.close(tmp);
  return r;
}

int Share::unlink(const char* path) {
  dropahead();
  return pathop([&] { return remote_.unlink(path); });
}

int Share::mkdir(const char* path, mode_t mode) {
  return pathop([&] { return remote_.mkdir(path, mode); });
}

int Share::rmdir(const char* path) {
  return pathop([&] { return remote_.rmdir(path); });
}

int Share::rename(const char* from, const char* to, unsigned flags) {
  dropahead();
  if (flags & ~static_cast<unsigned>(RENAME_NOREPLACE)) return -EINVAL;
  struct stat target = {};
  int exists = guarded([&] { return remote_.stat(to, &target); });
  if (exists != 0 && exists != -ENOENT) return exists;
  if (exists == 0 && (flags & RENAME_NOREPLACE)) return -EEXIST;
  int r = guarded([&] { return remote_.rename(from, to); });
  if (r != -EEXIST || exists != 0) return r;
  // The server keeps what is there: take it away first, as rename(2) does
  // (a folder only when empty, and only for a folder).
  struct stat source = {};
  if (int s = guarded([&] { return remote_.stat(from, &source); })) return s;
  if (S_ISDIR(source.st_mode) != S_ISDIR(target.st_mode))
    return S_ISDIR(target.st_mode) ? -EISDIR : -ENOTDIR;
  int gone = S_ISDIR(target.st_mode) ? guarded([&] { return remote_.rmdir(to); })
                                     : guarded([&] { return remote_.unlink(to); });
  if (gone != 0) return gone;
  return guarded([&] { return remote_.rename(from, to); });
}

int Share::utimens(const char* path, const struct timespec ts[2]) {
  struct timespec want[2] = {ts ? ts[0] : realnow(), ts ? ts[1] : realnow()};
  if (want[0].tv_nsec == UTIME_OMIT || want[1].tv_nsec == UTIME_OMIT) {
    struct stat now = {};
    if (int r = guarded([&] { return remote_.stat(path, &now); })) return r;
    if (want[0].tv_nsec == UTIME_OMIT) want[0] = now.st_atim;
    if (want[1].tv_nsec == UTIME_OMIT) want[1] = now.st_mtim;
  }
  struct timeval tv[2];
  for (int i = 0; i < 2; ++i) {
    if (want[i].tv_nsec == UTIME_NOW) want[i] = realnow();
    tv[i].tv_sec = want[i].tv_sec;
    tv[i].tv_usec = want[i].tv_nsec / 1000;
  }
  return pathop([&] { return remote_.utimes(path, tv); });
}

int Share::statfs(const char* path, struct statvfs* st) {
  return pathop([&] { return remote_.statvfs(path, st); });
}

void Share::closeall() {
  dropahead();
  for (uint64_t fh : open_) remote_.close(fh);
  open_.clear();
}

}  // namespace tavu::drive
