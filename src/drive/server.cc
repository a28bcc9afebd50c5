// The drive server: libfuse's high-level interface, answered by a Share over
// the SMB connection, in one thread. libsmbclient is not thread-safe, and the
// one connection carries every request; large requests (up to 1 MiB each way)
// keep that one thread busy with useful work rather than with round trips.
// The only other thread is the watchdog, which bounds each request's wait.
#define FUSE_USE_VERSION 31
#include "drive/server.h"

#include <fcntl.h>
#include <fuse.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "drive/clock.h"
#include "drive/commit.h"
#include "drive/handover.h"
#include "drive/session.h"
#include "drive/share.h"
#include "drive/smblink.h"
#include "drive/smbremote.h"
#include "drive/watchdog.h"
#include "platform/posix/base/file-posix.h"
#include "platform/posix/base/ticket-posix.h"

namespace tavu::drive {

namespace {

// Network time-out of every SMB request, in milliseconds: long enough for
// a large request over a slow link. A server that stops answering is
// noticed by the watchdog, which cuts a request once no bytes moved for its
// deadline.
constexpr int kSmbTimeoutMs = 120000;
// How long the kernel may keep attributes and names it was given.
constexpr double kCacheSeconds = 1.0;

struct Served {
  Share& share;
  Watchdog& dog;
};

// Runs one request on the share under the watchdog's eye.
template <typename Fn>
int watched(Fn fn) {
  Served& s = *static_cast<Served*>(fuse_get_context()->private_data);
  Watchdog::Request request(s.dog);
  int r = fn(s.share);
  if (request.cut()) {
    s.share.lost();
    if (r < 0) r = -EIO;
  }
  return r;
}

// The file system's calls, named as libfuse names them: in a namespace of
// their own, so that a call of the C library's unlink or open here never
// lands on one of them.
namespace calls {

void* init(struct fuse_conn_info* conn, struct fuse_config* cfg) {
  cfg->attr_timeout = kCacheSeconds;
  cfg->entry_timeout = kCacheSeconds;
  cfg->negative_timeout = 0;
  cfg->use_ino = 0;
  // Calls on an open file find it by its handle: libfuse need not build its
  // path for every read and write.
  cfg->nullpath_ok = 1;
  // A file removed while open is renamed by libfuse to a .fuse_hidden name,
  // which keeps it reachable (fstat included) until its last close; the
  // share puts such names in its hidden folder (see share.h).
  cfg->hard_remove = 0;
  // A listing always carries the attributes: the kernel need not ask for
  // each name again.
  if (conn->capable & FUSE_CAP_READDIRPLUS) conn->want |= FUSE_CAP_READDIRPLUS;
  conn->want &= ~FUSE_CAP_READDIRPLUS_AUTO;
  conn->max_readahead = 1 << 20;
  return fuse_get_context()->private_data;
}

// The calls that may name an open file: path is null for one removed
// while open.
uint64_t fileof(const struct fuse_file_info* fi) { return fi ? fi->fh : Share::kNoFile; }

int getattr(const char* path, struct stat* st, struct fuse_file_info* fi) {
  return watched([&](Share& sh) { return sh.getattr(path, st, fileof(fi)); });
}

// A folder's listing, read from the server once when the kernel starts
// reading the folder and handed out from here in as many pieces as it
// asks for. The offsets given with the names make libfuse pass each
// name's attributes on with it, so that ls -l asks nothing more.
struct Listing {
  std::string path;  // libfuse names it at opendir only (nullpath_ok)
  std::vector<std::pair<std::string, struct stat>> entries;
  bool read = false;
};

Listing* listingof(struct fuse_file_info* fi) { return reinterpret_cast<Listing*>(fi->fh); }

int opendir(const char* path, struct fuse_file_info* fi) {
  fi->fh = reinterpret_cast<uint64_t>(new Listing{path ? path : "/"});
  return 0;
}

int releasedir(const char*, struct fuse_file_info* fi) {
  delete listingof(fi);
  return 0;
}

int readdir(const char*, void* buf, fuse_fill_dir_t filler, off_t offset,
            struct fuse_file_info* fi, enum fuse_readdir_flags) {
  Listing& l = *listingof(fi);
  if (offset == 0 || !l.read) {
    l.entries.clear();
    l.read = false;
    int r = watched([&](Share& sh) {
      return sh.readdir(l.path.c_str(), [&](const char* name, const struct stat& st) {
        l.entries.emplace_back(name, st);
      });
    });
    if (r != 0) return r;
    l.read = true;
  }
  for (size_t i = static_cast<size_t>(offset); i < l.entries.size(); ++i) {
    const auto& [name, st] = l.entries[i];
    if (filler(buf, name.c_str(), &st, static_cast<off_t>(i + 1), FUSE_FILL_DIR_PLUS)) break;
  }
  return 0;
}

int open(const char* path, struct fuse_file_info* fi) {
  uint64_t fh = 0;
  int r = watched([&](Share& sh) { return sh.open(path, fi->flags, &fh); });
  if (r == 0) fi->fh = fh;
  fi->direct_io = Share::direct(fi->flags);
  return r;
}

int create(const char* path, mode_t mode, struct fuse_file_info* fi) {
  uint64_t fh = 0;
  int r = watched([&](Share& sh) { return sh.create(path, fi->flags, mode, &fh); });
  if (r == 0) fi->fh = fh;
  fi->direct_io = Share::direct(fi->flags);
  return r;
}

int read(const char*, char* buf, size_t size, off_t offset, struct fuse_file_info* fi) {
  return watched([&](Share& sh) { return sh.read(fi->fh, buf, size, offset); });
}

int write(const char*, const char* buf, size_t size, off_t offset, struct fuse_file_info* fi) {
  return watched([&](Share& sh) { return sh.write(fi->fh, buf, size, offset); });
}

int flush(const char*, struct fuse_file_info* fi) {
  return watched([&](Share& sh) { return sh.flush(fi->fh); });
}
int release(const char*, struct fuse_file_info* fi) {
  return watched([&](Share& sh) { return sh.release(fi->fh); });
}
int fsync(const char*, int, struct fuse_file_info* fi) {
  return watched([&](Share& sh) { return sh.flush(fi->fh); });
}

int truncate(const char* path, off_t size, struct fuse_file_info* fi) {
  return watched([&](Share& sh) { return sh.truncate(path, size, fileof(fi)); });
}

int unlink(const char* path) {
  return watched([&](Share& sh) { return sh.unlink(path); });
}
int mkdir(const char* path, mode_t mode) {
  return watched([&](Share& sh) { return sh.mkdir(path, mode); });
}
int rmdir(const char* path) {
  return watched([&](Share& sh) { return sh.rmdir(path); });
}
int rename(const char* from, const char* to, unsigned int flags) {
  return watched([&](Share& sh) { return sh.rename(from, to, flags); });
}
int utimens(const char* path, const struct timespec ts[2], struct fuse_file_info* fi) {
  return watched([&](Share& sh) { return sh.utimens(path, ts, fileof(fi)); });
}
int statfs(const char* path, struct statvfs* st) {
  return watched([&](Share& sh) { return sh.statfs(path, st); });
}

int chmod(const char* path, mode_t mode, struct fuse_file_info* fi) {
  return watched([&](Share& sh) { return sh.chmod(path, mode, fileof(fi)); });
}
int chown(const char* path, uid_t uid, gid_t gid, struct fuse_file_info*) {
  return watched([&](Share& sh) { return sh.chown(path, uid, gid); });
}

// What SMB has no counterpart for answers as a local file system that can't
// make it: EPERM (cp -a, rsync -a and tar go on with the next file). A
// plain file made with mknod is an empty file.
int symlink(const char*, const char*) { return -EPERM; }
int link(const char*, const char*) { return -EPERM; }
int mknod(const char* path, mode_t mode, dev_t) {
  if (!S_ISREG(mode)) return -EPERM;
  return watched([&](Share& sh) {
    uint64_t fh = 0;
    int r = sh.create(path, O_WRONLY | O_EXCL, mode, &fh);
    if (r == 0) r = sh.flush(fh);
    sh.release(fh);
    return r;
  });
}

}  // namespace calls

struct fuse_operations operations() {
  struct fuse_operations ops = {};
  ops.init = calls::init;
  ops.getattr = calls::getattr;
  ops.opendir = calls::opendir;
  ops.readdir = calls::readdir;
  ops.releasedir = calls::releasedir;
  ops.open = calls::open;
  ops.create = calls::create;
  ops.read = calls::read;
  ops.write = calls::write;
  ops.flush = calls::flush;
  ops.release = calls::release;
  ops.fsync = calls::fsync;
  ops.truncate = calls::truncate;
  ops.unlink = calls::unlink;
  ops.mkdir = calls::mkdir;
  ops.rmdir = calls::rmdir;
  ops.rename = calls::rename;
  ops.utimens = calls::utimens;
  ops.statfs = calls::statfs;
  ops.chmod = calls::chmod;
  ops.chown = calls::chown;
  ops.symlink = calls::symlink;
  ops.link = calls::link;
  ops.mknod = calls::mknod;
  return ops;
}

// A mount option's value with the option parser's separators escaped.
std::string optvalue(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == ',' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

void report(int fd, const char* text) { posix::writeall(fd, text); }

// A name of this drive among all drives on the share at one time: the
// hidden names of files it removes while they are open start with it.
std::string drivetag() {
  uint64_t random = 0;
  if (getentropy(&random, sizeof random) != 0) random = static_cast<uint64_t>(monotonicms());
  char tag[48];
  std::snprintf(tag, sizeof tag, "%d-%016llx", static_cast<int>(getpid()),
                static_cast<unsigned long long>(random));
  return tag;
}

[[noreturn]] void fail(int reportfd, const char* why) {
  report(reportfd, why);
  _exit(1);
}

}  // namespace

void serve(SMBCCTX* ctx, const std::string& root, const std::string& source,
           const std::string& folder, const Credentials& creds, const std::string& rundir,
           int reportfd, int confirmfd) {
  smbc_setTimeout(ctx, kSmbTimeoutMs);
  const std::string state = statefile(rundir, getpid());
  writestate(state, false);
  SmbLink link(ctx, creds, posix::ticketcache());
  Gate gate([&](bool stopped) { writestate(state, stopped); });
  std::unique_ptr<Remote> remote = smbremote(ctx, root);
  Watchdog dog;
  auto session = std::make_unique<Session>(*remote, link, gate, [&] { return dog.cuts(); });
  Share files(*session, getuid(), getgid(), monotonicms, drivetag());
  Served served{files, dog};
  Listener listener(socketfile(rundir, getpid()), [&](const Credentials& c) {
    link.give(c);
    writestate(state, false);
  });

  std::string options = "fsname=" + optvalue(source) + ",subtype=tavu,default_permissions";
  struct fuse_args args = FUSE_ARGS_INIT(0, nullptr);
  if (fuse_opt_add_arg(&args, "tavu") != 0 || fuse_opt_add_arg(&args, "-o") != 0 ||
      fuse_opt_add_arg(&args, options.c_str()) != 0)
    fail(reportfd, "out of memory\n");
  struct fuse_operations ops = operations();
  struct fuse* fs = fuse_new(&args, &ops, sizeof ops, &served);
  fuse_opt_free_args(&args);
  if (!fs) fail(reportfd, "the file system could not be set up\n");
  if (fuse_mount(fs, folder.c_str()) != 0) fail(reportfd, "mounting was refused\n");
  struct fuse_session* se = fuse_get_session(fs);
  fuse_set_signal_handlers(se);

  // Mounted: from here on nothing is printed anywhere.
  report(reportfd, kReadyMark);
  int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (null >= 0) dup2(null, STDERR_FILENO);
  if (null > STDERR_FILENO) close(null);
  close(reportfd);
  std::atomic<bool> abandoned{false};
  awaitconfirm(confirmfd, folder, &abandoned);

  {
    Watchdog::Request request(dog);
    files.sweep();
  }
  fuse_loop(fs);

  {
    // The files are closed and the session logged off under the watchdog's
    // eye: a server that does not answer holds the end up for one deadline.
    Watchdog::Request request(dog);
    files.closeall();
    session.reset();
    remote.reset();
    if (!request.cut()) smbc_free_context(ctx, 1);  // logs off
  }
  ::unlink(state.c_str());
  ::unlink(socketfile(rundir, getpid()).c_str());
  fuse_remove_signal_handlers(se);
  fuse_unmount(fs);
  fuse_destroy(fs);
  if (abandoned.load()) ::rmdir(folder.c_str());
  _exit(0);
}

}  // namespace tavu::drive
