#include "drive/session.h"

#include <fcntl.h>

#include <cerrno>
#include <utility>
#include <vector>

#include "drive/share.h"

namespace tavu::drive {

namespace {

// A file's handle that failed this way may belong to a connection that is
// gone: the file is opened again and the call made once more.
bool handlelost(int err) { return lostserver(err) || err == EBADF || err == EIO; }

}  // namespace

void Gate::refused() {
  if (++count_ == kMaxRefusals && report_) report_(true);
}

void Gate::reset() {
  if (count_.exchange(0) >= kMaxRefusals && report_) report_(false);
}

// EACCES: a wrong password, an unknown user or a disabled account (and no
// Kerberos ticket); EPERM the same in newer library versions; EINVAL a
// locked-out or expired account, or a password that must be changed.
bool logonrefusal(int err) { return err == EACCES || err == EPERM || err == EINVAL; }

Session::Session(Remote& inner, Link& link, Gate& gate, Cuts cuts)
    : inner_(inner), link_(link), gate_(gate), cuts_(std::move(cuts)) {}

Session::~Session() {
  for (auto& [id, f] : files_) inner_.close(f.inner);
}

bool Session::refusal(long r) {
  if (r >= 0 || !logonrefusal(static_cast<int>(-r)) || link_.connected()) return false;
  gate_.refused();
  return true;
}

template <typename Fn>
auto Session::call(Fn fn) -> decltype(fn()) {
  return call(fn, fn);
}

template <typename Fn, typename Again>
auto Session::call(Fn fn, Again again) -> decltype(fn()) {
  if (link_.renewed(gate_.blocked())) gate_.reset();
  if (gate_.blocked()) return -EACCES;
  const uint64_t cutsbefore = cuts_ ? cuts_() : 0;
  const uint64_t logon = link_.generation();
  auto r = fn();
  if (r >= 0) {
    // A logon accepted on the way (a call on a connection already open
    // tells nothing of the logons the count is about: the drive's other
    // connections share the count).
    if (gate_.refusals() && link_.generation() != logon) gate_.reset();
    return r;
  }
  if (refusal(r)) {
    // Nothing reached the server but the logon: the call is made again on
    // a new connection, once.
    if (gate_.blocked()) return -EACCES;
    link_.drop();
    r = fn();
    if (r >= 0) gate_.reset();
    return refusal(r) ? -EACCES : r;
  }
  // A session the server ended with its ticket is lost as a connection is.
  const bool ended = r == -EINVAL && link_.ticketended();
  if ((lostserver(static_cast<int>(-r)) || ended) && !(cuts_ && cuts_() != cutsbefore)) {
    link_.drop();
    r = again();
    if (refusal(r)) return -EACCES;
    if (r >= 0 && gate_.refusals()) gate_.reset();
  }
  return r;
}

int Session::stat(const std::string& path, struct stat* st) {
  int r = call([&] { return inner_.stat(path, st); });
  if (r != 0) return r;
  // The kernel looks a name up before it opens it, and asks for the
  // attributes of a file it just created: the file's id is known here.
  looked_ = {path, st->st_ino, link_.generation()};
  for (auto& [id, f] : files_)
    if (f.ino == 0 && f.path == path && f.generation == link_.generation()) f.ino = st->st_ino;
  return r;
}

// Entries are handed on only once the whole listing arrived: a listing
// made again after a lost connection gives no name twice.
int Session::list(const std::string& path, const ListFn& each) {
  std::vector<std::pair<std::string, struct stat>> entries;
  int r = call([&] {
    entries.clear();
    return inner_.list(path, [&](const char* name, const struct stat& st) {
      entries.emplace_back(name, st);
    });
  });
  if (r == 0)
    for (const auto& [name, st] : entries) each(name.c_str(), st);
  return r;
}

int Session::opened(const std::string& path, int flags, uint64_t inner, uint64_t* fh) {
  File f;
  f.inner = inner;
  f.path = path;
  f.flags = flags;
  f.generation = link_.generation();
  if (looked_.path == path && looked_.generation == f.generation) f.ino = looked_.ino;
  *fh = ++lastid_;
  files_.emplace(*fh, std::move(f));
  return 0;
}

int Session::open(const std::string& path, int flags, mode_t mode, uint64_t* fh) {
  uint64_t inner = 0;
  auto first = [&] { return inner_.open(path, flags, mode, &inner); };
  // An exclusive create that may have reached the server: a file there now
  // is the one it made.
  auto again = [&] {
    if ((flags & (O_CREAT | O_EXCL)) != (O_CREAT | O_EXCL)) return first();
    struct stat st;
    int s = inner_.stat(path, &st);
    if (s == -ENOENT) return first();
    if (s != 0) return s;
    return inner_.open(path, flags & ~(O_CREAT | O_EXCL | O_TRUNC), mode, &inner);
  };
  int r = call(first, again);
  if (r != 0) return r;
  return opened(path, flags, inner, fh);
}

template <typename Fn>
long Session::filecall(uint64_t fh, Fn fn) {
  auto it = files_.find(fh);
  if (it == files_.end()) return -EBADF;
  File& f = it->second;
  if (f.broken) return -EIO;
  if (link_.renewed(gate_.blocked())) gate_.reset();
  if (gate_.blocked()) return -EACCES;
  const uint64_t cutsbefore = cuts_ ? cuts_() : 0;
  long r = fn(f.inner);
  if (r >= 0 || !handlelost(static_cast<int>(-r))) return r;
  if (cuts_ && cuts_() != cutsbefore) return r;  // the server did not answer
  if (f.generation == link_.generation()) link_.drop();
  if (!reopen(f)) {
    // A drive stopped after refused logons keeps the file for the new
    // credentials; anything else gives it up.
    if (gate_.blocked()) return -EACCES;
    f.broken = true;
    return -EIO;
  }
  return fn(f.inner);
}

// Opens the file again on the connection of now, when its path still names
// the same file; the old handle is given up.
bool Session::reopen(File& f) {
  struct stat st;
  if (f.ino == 0 || call([&] { return inner_.stat(f.path, &st); }) != 0 || st.st_ino != f.ino)
    return false;
  uint64_t inner = 0;
  int flags = f.flags & ~(O_CREAT | O_EXCL | O_TRUNC);
  if (call([&] { return inner_.open(f.path, flags, 0, &inner); }) != 0) return false;
  inner_.close(f.inner);
  f.inner = inner;
  f.generation = link_.generation();
  return true;
}

ssize_t Session::read(uint64_t fh, char* buf, size_t size, off_t offset) {
  return filecall(fh, [&](uint64_t in) { return inner_.read(in, buf, size, offset); });
}

ssize_t Session::write(uint64_t fh, const char* buf, size_t size, off_t offset) {
  return filecall(fh, [&](uint64_t in) { return inner_.write(in, buf, size, offset); });
}

int Session::truncate(uint64_t fh, off_t size) {
  return static_cast<int>(filecall(fh, [&](uint64_t in) { return inner_.truncate(in, size); }));
}

// A handle of a lost connection is only dropped: its server is gone.
int Session::close(uint64_t fh) {
  auto it = files_.find(fh);
  if (it == files_.end()) return -EBADF;
  File f = std::move(it->second);
  files_.erase(it);
  int r = inner_.close(f.inner);
  return f.broken || f.generation != link_.generation() ? 0 : r;
}

// Removals that may have reached the server are checked: a name already
// gone is done.
int Session::unlink(const std::string& path) {
  auto first = [&] { return inner_.unlink(path); };
  return call(first, [&] {
    struct stat st;
    int s = inner_.stat(path, &st);
    return s == -ENOENT ? 0 : s != 0 ? s : first();
  });
}

int Session::rmdir(const std::string& path) {
  auto first = [&] { return inner_.rmdir(path); };
  return call(first, [&] {
    struct stat st;
    int s = inner_.stat(path, &st);
    return s == -ENOENT ? 0 : s != 0 ? s : first();
  });
}

int Session::mkdir(const std::string& path, mode_t mode) {
  auto first = [&] { return inner_.mkdir(path, mode); };
  return call(first, [&] {
    struct stat st;
    int s = inner_.stat(path, &st);
    if (s == 0) return S_ISDIR(st.st_mode) ? 0 : -EEXIST;
    return s == -ENOENT ? first() : s;
  });
}

// Done when the source is gone and the target is there.
int Session::rename(const std::string& from, const std::string& to) {
  auto first = [&] { return inner_.rename(from, to); };
  return call(first, [&] {
    struct stat st;
    int s = inner_.stat(from, &st);
    if (s != -ENOENT) return s == 0 ? first() : s;
    return inner_.stat(to, &st);
  });
}

int Session::utimes(const std::string& path, const struct timeval times[2]) {
  return call([&] { return inner_.utimes(path, times); });
}

int Session::statvfs(const std::string& path, struct statvfs* st) {
  return call([&] { return inner_.statvfs(path, st); });
}

int Session::setreadonly(const std::string& path, bool readonly) {
  return call([&] { return inner_.setreadonly(path, readonly); });
}

}  // namespace tavu::drive
