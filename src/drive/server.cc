// The drive server: libfuse's high-level interface in several threads,
// answered by a Share over a pool of workers (pool.h), each a process with
// an SMB connection of its own: requests by path never wait behind a file's
// data, and files on different lanes move side by side. This process holds
// no connection to the server once the pool has started; each worker's
// watchdog bounds its requests.
#define FUSE_USE_VERSION FUSE_MAKE_VERSION(3, 12)
#include "drive/server.h"

#include <fcntl.h>
#include <fuse.h>
#include <malloc.h>
#include <signal.h>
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
#include "drive/pool.h"
#include "drive/share.h"
#include "drive/spawn.h"
#include "platform/posix/base/file-posix.h"

namespace tavu::drive {

namespace {

// Threads answering the kernel: enough for every lane to be busy with a
// few waiting behind it, few enough to bound the memory of their buffers.
constexpr unsigned kMaxThreads = 6;
constexpr unsigned kIdleThreads = 2;
// libfuse's buffer for each read's answer (up to 1 MiB) and the read-ahead
// blocks (1 MiB) come from the heap, where the next read finds them again:
// mapped apart, each would cost a page fault for every 4 KiB read. Larger
// buffers are mapped apart and given back as soon as they are freed; the
// heap's free top is handed back only beyond two such buffers, not after
// every read.
constexpr int kMapAbove = (1 << 20) + (64 << 10);
// How long the kernel may keep attributes and names it was given.
constexpr double kCacheSeconds = 1.0;

struct Served {
  Share* share;
};

// Runs one request on the share.
template <typename Fn>
int onshare(Fn fn) {
  Served& s = *static_cast<Served*>(fuse_get_context()->private_data);
  return fn(*s.share);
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
  // The kernel sends the read-ahead of a file without waiting for the
  // read before it: the share's read-ahead keeps pieces that arrive out of
  // order together. It reads ahead no further than the mount's bdi allows
  // (128 KiB unless an administrator raised its read_ahead_kb).
  conn->want |= FUSE_CAP_ASYNC_READ;
  conn->max_readahead = kReadAheadBytes;
  return fuse_get_context()->private_data;
}

// The calls that may name an open file: path is null for one removed
// while open.
uint64_t fileof(const struct fuse_file_info* fi) { return fi ? fi->fh : Share::kNoFile; }

int getattr(const char* path, struct stat* st, struct fuse_file_info* fi) {
  return onshare([&](Share& sh) { return sh.getattr(path, st, fileof(fi)); });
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
    int r = onshare([&](Share& sh) {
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
  int r = onshare([&](Share& sh) { return sh.open(path, fi->flags, &fh); });
  if (r == 0) fi->fh = fh;
  fi->direct_io = Share::direct(fi->flags);
  return r;
}

int create(const char* path, mode_t mode, struct fuse_file_info* fi) {
  uint64_t fh = 0;
  int r = onshare([&](Share& sh) { return sh.create(path, fi->flags, mode, &fh); });
  if (r == 0) fi->fh = fh;
  fi->direct_io = Share::direct(fi->flags);
  return r;
}

int read(const char*, char* buf, size_t size, off_t offset, struct fuse_file_info* fi) {
  return onshare([&](Share& sh) { return sh.read(fi->fh, buf, size, offset); });
}

int write(const char*, const char* buf, size_t size, off_t offset, struct fuse_file_info* fi) {
  return onshare([&](Share& sh) { return sh.write(fi->fh, buf, size, offset); });
}

int flush(const char*, struct fuse_file_info* fi) {
  return onshare([&](Share& sh) { return sh.flush(fi->fh); });
}
int release(const char*, struct fuse_file_info* fi) {
  return onshare([&](Share& sh) { return sh.release(fi->fh); });
}
int fsync(const char*, int, struct fuse_file_info* fi) {
  return onshare([&](Share& sh) { return sh.flush(fi->fh); });
}

int truncate(const char* path, off_t size, struct fuse_file_info* fi) {
  return onshare([&](Share& sh) { return sh.truncate(path, size, fileof(fi)); });
}

int unlink(const char* path) {
  return onshare([&](Share& sh) { return sh.unlink(path); });
}
int mkdir(const char* path, mode_t mode) {
  return onshare([&](Share& sh) { return sh.mkdir(path, mode); });
}
int rmdir(const char* path) {
  return onshare([&](Share& sh) { return sh.rmdir(path); });
}
int rename(const char* from, const char* to, unsigned int flags) {
  return onshare([&](Share& sh) { return sh.rename(from, to, flags); });
}
int utimens(const char* path, const struct timespec ts[2], struct fuse_file_info* fi) {
  return onshare([&](Share& sh) { return sh.utimens(path, ts, fileof(fi)); });
}
int statfs(const char* path, struct statvfs* st) {
  return onshare([&](Share& sh) { return sh.statfs(path, st); });
}

int chmod(const char* path, mode_t mode, struct fuse_file_info* fi) {
  return onshare([&](Share& sh) { return sh.chmod(path, mode, fileof(fi)); });
}
int chown(const char* path, uid_t uid, gid_t gid, struct fuse_file_info*) {
  return onshare([&](Share& sh) { return sh.chown(path, uid, gid); });
}

// What SMB has no counterpart for answers as a local file system that can't
// make it: EPERM (cp -a, rsync -a and tar go on with the next file). A
// plain file made with mknod is an empty file.
int symlink(const char*, const char*) { return -EPERM; }
int link(const char*, const char*) { return -EPERM; }
int mknod(const char* path, mode_t mode, dev_t) {
  if (!S_ISREG(mode)) return -EPERM;
  return onshare([&](Share& sh) {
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
  const std::string state = statefile(rundir, getpid());
  writestate(state, false);
  mallopt(M_MMAP_THRESHOLD, kMapAbove);  // also the workers', forked from here
  mallopt(M_TRIM_THRESHOLD, 2 * kMapAbove);
  mallopt(M_ARENA_MAX, 1);
  Served served{nullptr};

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
  signal(SIGPIPE, SIG_IGN);  // a worker that died is seen by its channel

  // Mounted: from here on nothing is printed anywhere.
  report(reportfd, kReadyMark);
  int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (null >= 0) dup2(null, STDERR_FILENO);
  if (null > STDERR_FILENO) close(null);
  close(reportfd);
  std::atomic<bool> abandoned{false};
  awaitconfirm(confirmfd, folder, &abandoned);

  // Lane 0's worker starts while the connecting run goes on and takes the
  // connect's logon over; the others start, and log on, with their first
  // file.
  std::unique_ptr<Pool> remote =
      pool(forkworkers(ctx, root, creds, [state](bool stopped) { writestate(state, stopped); }));
  // A sender for each file lane: large copies to two files at once keep
  // both lanes busy.
  Share files(*remote, getuid(), getgid(), monotonicms, drivetag(), kFileLanes);
  served.share = &files;
  files.sweep();
  auto listener =
      std::make_unique<Listener>(socketfile(rundir, getpid()), [&](const Credentials& c) {
        remote->hand(encodecredentials(c));
        writestate(state, false);
      });

  struct fuse_loop_config* loop = fuse_loop_cfg_create();
  if (loop) {
    fuse_loop_cfg_set_max_threads(loop, kMaxThreads);
    fuse_loop_cfg_set_idle_threads(loop, kIdleThreads);
    fuse_loop_mt(fs, loop);
    fuse_loop_cfg_destroy(loop);
  } else {
    fuse_loop(fs);
  }

  listener.reset();
  files.closeall();
  remote.reset();  // the workers close their files, log off and end
  ::unlink(state.c_str());
  ::unlink(socketfile(rundir, getpid()).c_str());
  fuse_remove_signal_handlers(se);
  fuse_unmount(fs);
  fuse_destroy(fs);
  // The connect's context went to a worker: nothing of it is freed here.
  if (abandoned.load()) ::rmdir(folder.c_str());
  _exit(0);
}

}  // namespace tavu::drive
