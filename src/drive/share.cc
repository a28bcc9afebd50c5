#include "drive/share.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "drive/names.h"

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

// Whether a path names kTrash or something in it, at any depth.
bool hidden(const char* path) {
  if (!path) return false;
  const size_t n = sizeof kTrash - 1;
  for (const char* p = std::strstr(path, kTrash); p; p = std::strstr(p + 1, kTrash))
    if (p > path && p[-1] == '/' && (p[n] == '/' || p[n] == '\0')) return true;
  return false;
}

// libfuse's name for a file removed while open: ".fuse_hidden" and sixteen
// hex digits, in the file's folder.
bool fusehidden(const char* path) {
  constexpr size_t kPrefix = 12, kDigits = 16;
  const char* base = std::strrchr(path, '/');
  if (!base || std::strncmp(base + 1, ".fuse_hidden", kPrefix) != 0) return false;
  const char* digits = base + 1 + kPrefix;
  return std::strlen(digits) == kDigits && std::strspn(digits, "0123456789abcdef") == kDigits;
}

bool under(const std::string& path, const std::string& top) {
  return path == top ||
         (path.size() > top.size() && path.compare(0, top.size(), top) == 0 && path[top.size()] == '/');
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
  mode_t perm = (dir || (remote.st_mode & S_IWUSR)) ? 0700 : 0500;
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

Share::Share(Remote& remote, uid_t uid, gid_t gid, Clock clock, std::string tag, size_t senders)
    : remote_(remote),
      uid_(uid),
      gid_(gid),
      clock_(std::move(clock)),
      tag_(std::move(tag)),
      senders_(senders) {}

// The senders send what is queued before they end.
Share::~Share() {
  {
    std::lock_guard<std::mutex> g(lock_);
    ending_ = true;
  }
  work_.notify_all();
  for (std::thread& t : threads_) t.join();
}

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

ssize_t Share::transfer(std::unique_lock<std::mutex>& g, uint64_t fh, uint64_t rfh,
                        const std::function<ssize_t(uint64_t)>& fn) {
  for (bool again = false;; again = true) {
    g.unlock();
    ssize_t r = guarded([&] { return fn(rfh); });
    g.lock();
    if (r >= 0 || again) return r;
    const Open* f = file(fh);
    if (!f || !f->ok || f->remote == rfh) return r;
    rfh = f->remote;
  }
}

Share::Open* Share::file(uint64_t fh) {
  auto it = open_.find(fh);
  return it == open_.end() ? nullptr : &it->second;
}

void Share::settle(const std::function<bool(const Open&)>& which) {
  sent_.wait(lock_, [&] {
    for (const auto& [id, f] : open_)
      if (f.sending && which(f)) return false;
    return true;
  });
}

void Share::settle(uint64_t fh) {
  sent_.wait(lock_, [&] {
    const Open* f = file(fh);
    return !f || !f->sending;
  });
}

// Sends what was gathered for one file, with nothing of it on its way; a
// failure stays with the file. The server taking less than all of it is a
// failure too: the rest would be lost without a word.
int Share::pushsettled(Open& f) {
  if (f.pending.empty()) return 0;
  ssize_t r = f.ok ? guarded([&] {
    return remote_.write(f.remote, f.pending.data(), f.pending.size(), f.pendingat);
  })
                   : -EIO;
  if (r >= 0 && static_cast<size_t>(r) < f.pending.size()) r = -EIO;
  recycle(f.pending);
  f.gathered = 0;
  if (r < 0 && f.error == 0) f.error = static_cast<int>(r);
  return r < 0 ? static_cast<int>(r) : 0;
}

// A sent piece's buffer is kept for the next piece of any file (up to one
// a sender): a fresh megabyte costs its page faults each time.
void Share::recycle(std::string& buf) {
  std::string done;
  done.swap(buf);
  done.clear();
  if (done.capacity() >= kGatherBytes && spare_.size() < std::max<size_t>(senders_, 1))
    spare_.push_back(std::move(done));
}

void Share::pushwhere(const std::function<bool(const Open&)>& which) {
  settle(which);
  for (auto& [id, f] : open_)
    if (which(f)) pushsettled(f);
}

void Share::pushpath(std::string path) {
  pushwhere([&](const Open& f) { return f.path == path; });
}

void Share::pushidle(const std::function<bool(const Open&)>& which) {
  for (auto& [id, f] : open_)
    if (!f.sending && which(f)) pushsettled(f);
}

off_t Share::unsent(const std::string& path) const {
  off_t end = 0;
  for (const auto& [id, f] : open_) {
    if (f.path != path) continue;
    if (f.sending) end = std::max(end, f.outgoingat + static_cast<off_t>(f.outgoing.size()));
    if (!f.pending.empty())
      end = std::max(end, f.pendingat + static_cast<off_t>(f.pending.size()));
  }
  return end;
}

int Share::sendfull(std::unique_lock<std::mutex>& g, uint64_t fh) {
  settle(fh);  // the piece before goes first
  Open* f = file(fh);
  if (!f) return -EBADF;
  if (f->error) {
    recycle(f->pending);
    f->gathered = 0;
    return f->error;
  }
  // Made of a few large writes (however the kernel cut them), it goes
  // behind them; small writes come faster without a sender beside them.
  const bool large = f->gathered <= kGatherBytes / kBehindBytes;
  if (!f->ok || !large || inflight_ >= senders_) return pushfile(g, fh);
  f->outgoing.swap(f->pending);
  f->outgoingat = f->pendingat;
  f->gathered = 0;
  queuepiece(fh, *f);
  return 0;
}

int Share::pushfile(std::unique_lock<std::mutex>& g, uint64_t fh) {
  settle(fh);
  Open* f = file(fh);
  if (!f || f->pending.empty()) return 0;
  if (!f->ok) return pushsettled(*f);
  f->outgoing.swap(f->pending);
  f->outgoingat = f->pendingat;
  f->gathered = 0;
  f->sending = true;
  return sendpiece(g, fh);
}

int Share::sendpiece(std::unique_lock<std::mutex>& g, uint64_t fh) {
  Open* f = file(fh);
  ssize_t r = -EBADF;
  if (f) {
    const uint64_t rfh = f->remote;
    const std::string& piece = f->outgoing;
    const off_t at = f->outgoingat;
    g.unlock();
    r = guarded([&] { return remote_.write(rfh, piece.data(), piece.size(), at); });
    g.lock();
    if (r >= 0 && static_cast<size_t>(r) < piece.size()) r = -EIO;
    recycle(f->outgoing);
    f->sending = false;
    if (r < 0 && f->error == 0) f->error = static_cast<int>(r);
  }
  sent_.notify_all();
  return r < 0 ? static_cast<int>(r) : 0;
}

void Share::queuepiece(uint64_t fh, Open& f) {
  f.sending = true;
  ++inflight_;
  queue_.push_back(fh);
  if (threads_.empty())
    for (size_t i = 0; i < senders_; ++i) threads_.emplace_back([this] { sender(); });
  work_.notify_one();
}

// A piece of the kernel's own size takes a spare buffer of the share's
// rather than one of the file's: a file being copied holds one buffer,
// not two.
bool Share::sendlarge(uint64_t fh, const char* buf, size_t size, off_t offset) {
  if (senders_ == 0) return false;
  settle(fh);
  Open* f = file(fh);
  if (!f || f->error || !f->ok || inflight_ >= senders_) return false;
  if (f->outgoing.capacity() < size && !spare_.empty()) {
    f->outgoing.swap(spare_.back());
    spare_.pop_back();
  }
  f->outgoing.assign(buf, size);
  f->outgoingat = offset;
  queuepiece(fh, *f);
  return true;
}

// A sender thread: a file with a piece on its way stays open (its release
// settles it first), and nothing else touches the piece meanwhile.
void Share::sender() {
  std::unique_lock<std::mutex> g(lock_);
  for (;;) {
    work_.wait(g, [&] { return ending_ || !queue_.empty(); });
    if (queue_.empty()) return;
    const uint64_t fh = queue_.front();
    queue_.pop_front();
    sendpiece(g, fh);
    --inflight_;
  }
}

std::vector<uint64_t> Share::openunder(const std::string& path) {
  std::vector<uint64_t> ids;
  for (const auto& [id, f] : open_)
    if (under(f.path, path)) ids.push_back(id);
  return ids;
}

void Share::closeremote(Open& f) {
  if (!f.ok) return;
  f.ok = false;
  if (clock_() >= pausedtill_) {
    int r = remote_.close(f.remote);
    if (r == 0 && f.settimes) r = remote_.utimes(f.path, f.times);
    if (r < 0 && lostserver(-r)) pausedtill_ = clock_() + kRetryPauseMs;
  } else {
    remote_.close(f.remote);  // drops the handle; no wait on a lost server
  }
}

// Renames a file or folder that has files open here: SMB refuses to rename
// what is open without delete sharing (libsmbclient's own handles
// included), so they are closed for the rename and opened again at the
// new name (at the old one when the rename failed).
int Share::moveopen(const std::string& from, const std::string& to) {
  settle([&](const Open& f) { return under(f.path, from); });
  std::vector<uint64_t> ids = openunder(from);
  for (uint64_t id : ids) {
    pushsettled(open_[id]);
    closeremote(open_[id]);
  }
  int r = guarded([&] { return remote_.rename(from, to); });
  for (uint64_t id : ids) {
    Open& f = open_[id];
    if (r == 0) f.path = to + f.path.substr(from.size());
    reopen(f);
  }
  return r;
}

// Opens a file that was open here again, for writing also when it turned
// read-only meanwhile (as the handle it had allowed).
void Share::reopen(Open& f) {
  const int access = f.flags & O_ACCMODE;
  uint64_t h = 0;
  int r = guarded([&] { return remote_.open(f.path, access, 0, &h); });
  if (r == -EACCES && access != O_RDONLY &&
      guarded([&] { return remote_.setreadonly(f.path, false); }) == 0) {
    r = guarded([&] { return remote_.open(f.path, access, 0, &h); });
    guarded([&] { return remote_.setreadonly(f.path, true); });
  }
  f.ok = r == 0;
  if (f.ok) f.remote = h;
}

// Moves a file that is open here out of the way, to be removed at its last
// close.
int Share::hide(const std::string& path, std::string* where) {
  const std::string trash = std::string("/") + kTrash;
  int r = 0;
  std::string name;
  for (int attempt = 0; attempt < 2; ++attempt) {
    int made = guarded([&] { return remote_.mkdir(trash, 0700); });
    if (made != 0 && made != -EEXIST) return made == -EACCES || made == -EROFS ? -EBUSY : made;
    name = trash + "/" + tag_ + "-" + std::to_string(++lasthidden_);
    r = moveopen(path, name);
    if (r != -ENOENT) break;  // ENOENT: the folder went between the two steps
  }
  if (r == 0) removed_.insert(name);
  if (r == 0 && where) *where = name;
  return r;
}

// SMB refuses to delete a read-only file; POSIX asks only for a writable
// folder. The attribute is cleared first (and set again when the delete
// fails all the same).
int Share::removefile(const std::string& path) {
  int r = guarded([&] { return remote_.unlink(path); });
  if (r == 0 || r == -ENOENT || r == -EBUSY || r == -EIO) return r;
  struct stat st = {};
  if (guarded([&] { return remote_.stat(path, &st); }) != 0 || S_ISDIR(st.st_mode) ||
      (st.st_mode & S_IWUSR))
    return r;
  if (guarded([&] { return remote_.setreadonly(path, false); }) != 0) return r;
  r = guarded([&] { return remote_.unlink(path); });
  if (r != 0) guarded([&] { return remote_.setreadonly(path, true); });
  return r;
}

// A removed file whose last handle here was closed: gone from the server,
// and kTrash with it once nothing of this drive is left there.
void Share::forget(const std::string& path) {
  if (!removed_.count(path)) return;
  for (const auto& [id, f] : open_)
    if (f.path == path) return;
  removed_.erase(path);
  if (clock_() < pausedtill_) return;  // left for the next drive's sweep
  removefile(path);
  if (removed_.empty()) guarded([&] { return remote_.rmdir(std::string("/") + kTrash); });
}

void Share::sweep() {
  std::unique_lock<std::mutex> g(lock_);
  const std::string trash = std::string("/") + kTrash;
  std::vector<std::string> names;
  if (guarded([&] {
        return remote_.list(trash, [&](const char* name, const struct stat& st) {
          if (!S_ISDIR(st.st_mode)) names.push_back(trash + "/" + name);
        });
      }) != 0)
    return;
  for (const std::string& name : names) removefile(name);  // held elsewhere: stays
  guarded([&] { return remote_.rmdir(trash); });
}

// The server's form of a path the kernel gave; 0 or a negative errno
// (ENOENT for kTrash).
int Share::mapped(const char* path, std::string* out) {
  if (!path || hidden(path)) return -ENOENT;
  if (auto it = aliases_.find(path); it != aliases_.end()) {
    *out = it->second;
    return 0;
  }
  return serverpath(path, out);
}

// The server's name of an open file (it may have been removed or renamed
// since), else of the path.
int Share::named(const char* path, uint64_t fh, std::string* out) {
  if (Open* f = fh == kNoFile ? nullptr : file(fh)) {
    *out = f->path;
    return 0;
  }
  return mapped(path, out);
}

int Share::getattr(const char* path, struct stat* st, uint64_t fh) {
  std::unique_lock<std::mutex> g(lock_);
  std::string p;
  if (int r = named(path, fh, &p)) return r;
  pushidle([&](const Open& f) { return f.path == p; });
  struct stat remote = {};
  int r = guarded([&] { return remote_.stat(p, &remote); });
  if (r != 0) return r;
  if (S_ISREG(remote.st_mode)) remote.st_size = std::max(remote.st_size, unsent(p));
  for (const auto& [h, f] : open_) {
    if (f.path != p) continue;
    if (f.wrote.tv_sec > remote.st_mtim.tv_sec ||
        (f.wrote.tv_sec == remote.st_mtim.tv_sec && f.wrote.tv_nsec > remote.st_mtim.tv_nsec))
      remote.st_mtim = remote.st_ctim = f.wrote;
  }
  *st = localstat(remote, uid_, gid_);
  return 0;
}

int Share::readdir(const char* path, const FillFn& fill) {
  std::unique_lock<std::mutex> g(lock_);
  std::string p;
  if (int r = mapped(path, &p)) return r;
  // The listing shows the sizes of the folder's files with what was
  // written to them, without waiting for pieces on their way.
  const std::string prefix = p == "/" ? p : p + "/";
  auto infolder = [&](const Open& f) {
    return f.path.compare(0, prefix.size(), prefix) == 0 &&
           f.path.find('/', prefix.size()) == std::string::npos;
  };
  pushidle(infolder);
  std::map<std::string, off_t> ends;  // by name in the folder
  for (const auto& [id, f] : open_)
    if (infolder(f))
      if (off_t end = unsent(f.path)) ends[f.path.substr(prefix.size())] = end;
  std::vector<std::pair<std::string, struct stat>> entries;
  int r = guarded([&] {
    return remote_.list(p, [&](const char* name, const struct stat& st) {
      if (std::strcmp(name, kTrash) == 0) return;
      entries.emplace_back(localname(name), st);
      auto it = ends.find(name);
      if (it != ends.end() && S_ISREG(st.st_mode))
        entries.back().second.st_size = std::max(st.st_size, it->second);
    });
  });
  if (r != 0) return r;
  struct stat dir = {};
  dir.st_mode = S_IFDIR | 0700;
  dir = localstat(dir, uid_, gid_);
  dir.st_ino = 1;  // readdir(3) passes over entries numbered 0
  fill(".", dir);
  fill("..", dir);
  for (const auto& [name, st] : entries) fill(name.c_str(), localstat(st, uid_, gid_));
  return 0;
}

int Share::open(const char* path, int flags, uint64_t* fh) {
  std::unique_lock<std::mutex> g(lock_);
  std::string p;
  if (int r = mapped(path, &p)) return r;
  pushpath(p);
  if (flags & O_TRUNC) dropahead();
  uint64_t h = 0;
  int r = guarded([&] { return remote_.open(p, flags & (O_ACCMODE | O_TRUNC), 0, &h); });
  if (r != 0) return r;
  *fh = ++lastfh_;
  open_[*fh] = Open{h, true, p, flags & (O_ACCMODE | O_APPEND)};
  return 0;
}

int Share::create(const char* path, int flags, mode_t mode, uint64_t* fh) {
  std::unique_lock<std::mutex> g(lock_);
  if (hidden(path)) return -EPERM;
  std::string p;
  if (int r = mapped(path, &p)) return r;
  pushpath(p);
  dropahead();
  int want = (flags & (O_ACCMODE | O_TRUNC | O_EXCL)) | O_CREAT;
  uint64_t h = 0;
  int r = guarded([&] { return remote_.open(p, want, mode, &h); });
  if (r != 0) return r;
  *fh = ++lastfh_;
  open_[*fh] = Open{h, true, p, flags & (O_ACCMODE | O_APPEND)};
  return 0;
}

int Share::read(uint64_t fh, char* buf, size_t size, off_t offset) {
  std::unique_lock<std::mutex> g(lock_);
  Open* f = file(fh);
  if (!f) return -EBADF;
  pushpath(f->path);
  f = file(fh);
  if (!f) return -EBADF;
  if (!f->ok) return -EIO;
  const uint64_t rfh = f->remote;
  // The kernel sends a file's reads several at a time, and they may arrive
  // in any order: a read within the block on its way waits for it.
  for (;;) {
    if (!file(fh)) return -EBADF;
    Ahead& a = ahead_[fh];
    const off_t end = a.start + static_cast<off_t>(a.data.size());
    if (offset >= a.start && offset < end) {
      size_t n = std::min(size, static_cast<size_t>(end - offset));
      if (n == size || a.data.size() < a.asked) {  // all there, or the file ends
        std::memcpy(buf, a.data.data() + (offset - a.start), n);
        a.next = std::max(a.next, offset + static_cast<off_t>(n));
        return static_cast<int>(n);
      }
    }
    if (a.fetching < 0 || offset < a.fetching ||
        offset >= a.fetching + static_cast<off_t>(a.fetchsize))
      break;
    fetched_.wait(g);
  }
  Ahead& a = ahead_[fh];
  // In order: near where the reads so far end (the kernel's reads of one
  // stretch may come out of order).
  const bool follows = a.next >= 0 && offset >= a.next - static_cast<off_t>(kNearBytes) &&
                       offset <= a.next + static_cast<off_t>(kNearBytes);
  a.next = std::max(a.next, offset + static_cast<off_t>(size));
  if (!follows || size >= block_) {
    return static_cast<int>(
        transfer(g, fh, rfh, [&](uint64_t h) { return remote_.read(h, buf, size, offset); }));
  }
  // The block is fetched without the lock; a change made meanwhile (or the
  // file's release) keeps it from being kept.
  limitahead(fh);
  std::string block;
  block.swap(a.data);
  const size_t asked = block_;
  const uint64_t changes = changes_;
  a.fetching = offset;
  a.fetchsize = asked;
  block.resize(asked);
  const int64_t began = clock_();
  ssize_t got = transfer(
      g, fh, rfh, [&](uint64_t h) { return remote_.read(h, block.data(), asked, offset); });
  auto it = ahead_.find(fh);
  if (it != ahead_.end() && it->second.fetching == offset) it->second.fetching = -1;
  fetched_.notify_all();
  if (got < 0) return static_cast<int>(got);
  block.resize(static_cast<size_t>(got));
  size_t n = std::min(size, block.size());
  std::memcpy(buf, block.data(), n);
  if (got == static_cast<ssize_t>(asked)) {
    // The next block: what this one's pace carries in kAheadMs.
    int64_t ms = std::max<int64_t>(clock_() - began, 1);
    size_t pace = static_cast<size_t>(std::min<int64_t>(
        static_cast<int64_t>(asked) * kAheadMs / ms, static_cast<int64_t>(kReadAheadBytes)));
    pace = std::min(pace, 2 * asked);  // grows step by step
    block_ = std::max(kMinAheadBytes, pace / kMinAheadBytes * kMinAheadBytes);
  }
  if (it != ahead_.end() && changes == changes_) {
    it->second.data.swap(block);
    it->second.start = offset;
    it->second.asked = asked;
  }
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
  std::unique_lock<std::mutex> g(lock_);
  dropahead();
  Open* f = file(fh);
  if (!f) return -EBADF;
  if (f->error) return f->error;
  if (!f->ok) return -EIO;
  f->wrote = realnow();
  f->written = true;
  for (auto& [h, other] : open_)
    if (other.path == f->path) other.settimes = false;  // this write's time stands
  const uint64_t rfh = f->remote;
  if (f->flags & O_APPEND) {
    // At the end the file has on the server now, whatever the kernel knows
    // (libsmbclient's fstat fails on SMB2: asked by name).
    struct stat st = {};
    const std::string path = f->path;
    if (int r = guarded([&] { return remote_.stat(path, &st); })) return r;
    return static_cast<int>(guarded([&] { return remote_.write(rfh, buf, size, st.st_size); }));
  }
  const off_t follows = f->pendingat + static_cast<off_t>(f->pending.size());
  if (!f->pending.empty() && offset != follows) {
    if (int r = pushfile(g, fh)) return r;
    f = file(fh);
    if (!f) return -EBADF;
  }
  if (f->pending.empty() && size >= kGatherBytes) {
    if (sendlarge(fh, buf, size, offset)) return static_cast<int>(size);
    f = file(fh);  // settled: its handle may be another now
    if (!f) return -EBADF;
    if (f->error) return f->error;
    if (!f->ok) return -EIO;
    return static_cast<int>(transfer(
        g, fh, f->remote, [&](uint64_t h) { return remote_.write(h, buf, size, offset); }));
  }
  if (f->pending.empty()) {
    if (f->pending.capacity() < kGatherBytes && !spare_.empty()) {
      f->pending.swap(spare_.back());
      spare_.pop_back();
    }
    f->pending.reserve(kGatherBytes);
    f->pendingat = offset;
  }
  f->pending.append(buf, size);
  ++f->gathered;
  if (f->pending.size() >= kGatherBytes) {
    if (int r = sendfull(g, fh)) return r;
  }
  return static_cast<int>(size);
}

int Share::flush(uint64_t fh) {
  std::unique_lock<std::mutex> g(lock_);
  pushfile(g, fh);
  Open* f = file(fh);
  if (!f) return 0;
  int r = f->error;
  f->error = 0;
  return r;
}

// Closing never fails for the kernel: the file is gone from its side
// whatever the server answers (flush reported what went wrong).
int Share::release(uint64_t fh) {
  std::unique_lock<std::mutex> g(lock_);
  ahead_.erase(fh);
  pushfile(g, fh);
  auto it = open_.find(fh);
  if (it == open_.end()) return 0;
  closeremote(it->second);
  std::string path = std::move(it->second.path);
  open_.erase(it);
  forget(path);
  return 0;
}

int Share::truncate(const char* path, off_t size, uint64_t fh) {
  std::unique_lock<std::mutex> g(lock_);
  dropahead();
  if (fh != kNoFile) {
    Open* f = file(fh);
    if (!f) return -EBADF;
    pushpath(f->path);
    f = file(fh);
    if (!f) return -EBADF;
    if (!f->ok) return -EIO;
    const uint64_t rfh = f->remote;
    return guarded([&] { return remote_.truncate(rfh, size); });
  }
  std::string p;
  if (int r = mapped(path, &p)) return r;
  pushpath(p);
  uint64_t tmp = 0;
  int r = guarded([&] { return remote_.open(p, O_WRONLY, 0, &tmp); });
  if (r != 0) return r;
  r = guarded([&] { return remote_.truncate(tmp, size); });
  remote_.close(tmp);
  return r;
}

int Share::unlink(const char* path) {
  std::unique_lock<std::mutex> g(lock_);
  if (aliases_.erase(path)) return 0;  // gone at its last close
  std::string p;
  if (int r = mapped(path, &p)) return r;
  dropahead();
  if (!openunder(p).empty()) return hide(p);
  return removefile(p);
}

int Share::mkdir(const char* path, mode_t mode) {
  std::unique_lock<std::mutex> g(lock_);
  if (hidden(path)) return -EPERM;
  std::string p;
  if (int r = mapped(path, &p)) return r;
  return pathop([&] { return remote_.mkdir(p, mode); });
}

int Share::rmdir(const char* path) {
  std::unique_lock<std::mutex> g(lock_);
  std::string p;
  if (int r = mapped(path, &p)) return r;
  return pathop([&] { return remote_.rmdir(p); });
}

int Share::rename(const char* fromlocal, const char* tolocal, unsigned flags) {
  std::unique_lock<std::mutex> g(lock_);
  dropahead();
  if (flags & ~static_cast<unsigned>(RENAME_NOREPLACE)) return -EINVAL;
  if (hidden(tolocal)) return -EPERM;
  std::string from, to;
  if (int r = mapped(fromlocal, &from)) return r;
  if (fusehidden(tolocal)) {
    // libfuse keeps a removed open file under a hidden name of its own: on
    // the server it goes to kTrash, out of every listing.
    if (!openunder(from).empty()) {
      std::string where;
      int r = hide(from, &where);
      if (r == 0) aliases_[tolocal] = where;
      return r;
    }
    // The file's last close got here first: libfuse's threads counted it
    // open while its release was still on the way, and would leave it under
    // the hidden name for good. Nothing holds it, so it is removed now.
    return removefile(from);
  }
  if (int r = mapped(tolocal, &to)) return r;
  pushwhere([&](const Open& f) { return under(f.path, from) || under(f.path, to); });
  struct stat target = {};
  int exists = guarded([&] { return remote_.stat(to, &target); });
  if (exists != 0 && exists != -ENOENT) return exists;
  if (exists == 0 && (flags & RENAME_NOREPLACE)) return -EEXIST;
  struct stat source = {};
  if (exists == 0) {
    if (int s = guarded([&] { return remote_.stat(from, &source); })) return s;
    if (S_ISDIR(source.st_mode) != S_ISDIR(target.st_mode))
      return S_ISDIR(target.st_mode) ? -EISDIR : -ENOTDIR;
  }
  // A replaced file that is open here goes aside first; it comes back when
  // the rename fails.
  std::string aside;
  if (exists == 0 && !S_ISDIR(target.st_mode) && !openunder(to).empty()) {
    if (int h = hide(to, &aside)) return h;
  }
  int r = moveopen(from, to);
  if (r == -EEXIST && exists == 0 && aside.empty()) {
    // The server keeps what is there: take it away first, as rename(2) does
    // (a folder only when empty).
    int gone = S_ISDIR(target.st_mode) ? guarded([&] { return remote_.rmdir(to); })
                                       : removefile(to);
    if (gone != 0) return gone;
    r = moveopen(from, to);
  }
  if (r != 0 && !aside.empty() && moveopen(aside, to) == 0) removed_.erase(aside);
  return r;
}

int Share::utimens(const char* path, const struct timespec ts[2], uint64_t fh) {
  std::unique_lock<std::mutex> g(lock_);
  std::string p;
  if (int r = named(path, fh, &p)) return r;
  pushpath(p);
  struct timespec want[2] = {ts ? ts[0] : realnow(), ts ? ts[1] : realnow()};
  if (want[0].tv_nsec == UTIME_OMIT || want[1].tv_nsec == UTIME_OMIT) {
    struct stat now = {};
    if (int r = guarded([&] { return remote_.stat(p, &now); })) return r;
    if (want[0].tv_nsec == UTIME_OMIT) want[0] = now.st_atim;
    if (want[1].tv_nsec == UTIME_OMIT) want[1] = now.st_mtim;
  }
  struct timeval tv[2];
  for (int i = 0; i < 2; ++i) {
    if (want[i].tv_nsec == UTIME_NOW) want[i] = realnow();
    tv[i].tv_sec = want[i].tv_sec;
    tv[i].tv_usec = want[i].tv_nsec / 1000;
  }
  int r = pathop([&] { return remote_.utimes(p, tv); });
  // Times set by hand stand for the writes before them.
  if (r == 0)
    for (auto& [h, f] : open_) {
      if (f.path != p) continue;
      f.wrote = {};
      f.settimes = f.written;
      f.times[0] = tv[0];
      f.times[1] = tv[1];
    }
  return r;
}

// libsmbclient gives the server's sector size as the block size and the
// sectors per allocation unit as the fragment size, with the counts in
// allocation units; a library that gives the unit's bytes as the fragment
// size (no smaller than the block size) is taken at its word.
int Share::statfs(const char* path, struct statvfs* st) {
  std::unique_lock<std::mutex> g(lock_);
  std::string p;
  if (int r = mapped(path, &p)) return r;
  struct statvfs got = {};
  if (int r = pathop([&] { return remote_.statvfs(p, &got); })) return r;
  unsigned long unit = got.f_frsize >= got.f_bsize ? got.f_frsize : got.f_bsize * got.f_frsize;
  if (unit == 0) unit = got.f_bsize ? got.f_bsize : 4096;
  *st = got;
  st->f_bsize = unit;
  st->f_frsize = unit;
  st->f_namemax = kNameMax;
  return 0;
}

int Share::chmod(const char* path, mode_t mode, uint64_t fh) {
  std::unique_lock<std::mutex> g(lock_);
  std::string p;
  if (int r = named(path, fh, &p)) return r;
  struct stat now = {};
  if (int r = guarded([&] { return remote_.stat(p, &now); })) return r;
  const bool readonly = (mode & 0222) == 0;
  if (S_ISDIR(now.st_mode) || readonly == !(now.st_mode & S_IWUSR)) return 0;
  pushpath(p);  // what was written lands before the file turns read-only
  return pathop([&] { return remote_.setreadonly(p, readonly); });
}

int Share::chown(const char* path, uid_t uid, gid_t gid) {
  std::unique_lock<std::mutex> g(lock_);
  if (hidden(path)) return -ENOENT;
  if ((uid != static_cast<uid_t>(-1) && uid != uid_) ||
      (gid != static_cast<gid_t>(-1) && gid != gid_))
    return -EPERM;
  return 0;
}

void Share::closeall() {
  std::unique_lock<std::mutex> g(lock_);
  dropahead();
  settle([](const Open&) { return true; });
  for (auto& [id, f] : open_) {
    pushsettled(f);
    closeremote(f);
  }
  std::vector<std::string> paths;
  for (const auto& [id, f] : open_) paths.push_back(f.path);
  open_.clear();
  for (const std::string& path : paths) forget(path);
}

}  // namespace tavu::drive
