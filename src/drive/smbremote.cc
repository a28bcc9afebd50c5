#include "drive/smbremote.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>

#include "platform/posix/base/smbnames-posix.h"

namespace tavu::drive {

namespace {

// errno is cleared before each library call, so a failure that left it unset is reported as -EIO
// rather than as a stale value.
int fail() { return -(errno ? errno : EIO); }

// A listed name's attributes as libsmbclient's stat gives them.
struct stat statof(const struct libsmb_file_info& info) {
  struct stat st = {};
  const bool dir = (info.attrs & SMBC_DOS_MODE_DIRECTORY) != 0;
  // Directories get 0555 and files 0444; the owner's write bit is added unless the DOS read-only
  // attribute is set.
  st.st_mode = dir ? (S_IFDIR | 0555) : (S_IFREG | 0444);
  if (!(info.attrs & SMBC_DOS_MODE_READONLY)) st.st_mode |= S_IWUSR;
  st.st_nlink = dir ? 2 : 1;
  st.st_size = static_cast<off_t>(info.size);
  st.st_blksize = 512;
  // Blocks round up: a 1000-byte file gives (1000 + 511) / 512 = 2.
  st.st_blocks = (st.st_size + 511) / 512;
  st.st_atim = info.atime_ts;
  st.st_mtim = info.mtime_ts;
  st.st_ctim = info.ctime_ts;
  return st;
}

class SmbRemote : public Remote {
 public:
  SmbRemote(SMBCCTX* ctx, std::string root) : ctx_(ctx), root_(std::move(root)) {}
  ~SmbRemote() override {
    for (auto& [id, f] : files_) smbc_getFunctionClose(ctx_)(ctx_, f);
  }

  int stat(const std::string& path, struct stat* st) override {
    errno = 0;
    return smbc_getFunctionStat(ctx_)(ctx_, url(path).c_str(), st) == 0 ? 0 : fail();
  }

  int list(const std::string& path, const ListFn& each) override {
    errno = 0;
    SMBCFILE* dir = smbc_getFunctionOpendir(ctx_)(ctx_, url(path).c_str());
    if (!dir) return fail();
    // readdirplus, not readdirplus2: the latter looks the server up again
    // (its credentials read from the library's settings) for every name,
    // which took most of a large folder's listing.
    auto next = smbc_getFunctionReaddirPlus(ctx_);
    for (;;) {
      errno = 0;
      const struct libsmb_file_info* info = next(ctx_, dir);
      if (!info) break;
      const char* name = info->name;
      // Skips a null name and exactly "." or "..". Names such as ".x" or "..x" are kept, because
      // their next character is not the terminator.
      if (!name || (name[0] == '.' && (!name[1] || (name[1] == '.' && !name[2])))) continue;
      each(name, statof(*info));
    }
    // readdirplus returns null both at the end and on error, so errno tells them apart. It is
    // saved before closedir can change it.
    int err = errno;
    smbc_getFunctionClosedir(ctx_)(ctx_, dir);
    return err ? -err : 0;
  }

  int open(const std::string& path, int flags, mode_t mode, uint64_t* fh) override {
    errno = 0;
    SMBCFILE* f = smbc_getFunctionOpen(ctx_)(ctx_, url(path).c_str(), flags, mode);
    if (!f) return fail();
    *fh = ++lastid_;
    files_[*fh] = f;
    return 0;
  }

  ssize_t read(uint64_t fh, char* buf, size_t size, off_t offset) override {
    SMBCFILE* f = file(fh);
    if (!f) return -EBADF;
    if (!seek(f, offset)) return fail();
    size_t done = 0;
    // One library read may return fewer bytes than asked, so it is repeated. A 0 means end of file
    // and yields a short count.
    while (done < size) {
      errno = 0;
      ssize_t n = smbc_getFunctionRead(ctx_)(ctx_, f, buf + done, size - done);
      if (n < 0) return fail();
      if (n == 0) break;
      done += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(done);
  }

  ssize_t write(uint64_t fh, const char* buf, size_t size, off_t offset) override {
    SMBCFILE* f = file(fh);
    if (!f) return -EBADF;
    if (!seek(f, offset)) return fail();
    size_t done = 0;
    while (done < size) {
      errno = 0;
      ssize_t n = smbc_getFunctionWrite(ctx_)(ctx_, f, buf + done, size - done);
      // A write of 0 bytes would make this loop spin forever, so it becomes -EIO. Any failure
      // after a partial write returns the error and drops the count.
      if (n <= 0) return n < 0 ? fail() : -EIO;
      done += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(done);
  }

  int truncate(uint64_t fh, off_t size) override {
    SMBCFILE* f = file(fh);
    if (!f) return -EBADF;
    errno = 0;
    return smbc_getFunctionFtruncate(ctx_)(ctx_, f, size) == 0 ? 0 : fail();
  }

  int close(uint64_t fh) override {
    auto it = files_.find(fh);
    if (it == files_.end()) return -EBADF;
    SMBCFILE* f = it->second;
    // The handle is erased before the close, so it is gone even when the close fails.
    files_.erase(it);
    errno = 0;
    return smbc_getFunctionClose(ctx_)(ctx_, f) == 0 ? 0 : fail();
  }

  int unlink(const std::string& path) override {
    errno = 0;
    return smbc_getFunctionUnlink(ctx_)(ctx_, url(path).c_str()) == 0 ? 0 : fail();
  }

  int mkdir(const std::string& path, mode_t mode) override {
    errno = 0;
    return smbc_getFunctionMkdir(ctx_)(ctx_, url(path).c_str(), mode) == 0 ? 0 : fail();
  }

  int rmdir(const std::string& path) override {
    errno = 0;
    return smbc_getFunctionRmdir(ctx_)(ctx_, url(path).c_str()) == 0 ? 0 : fail();
  }

  int rename(const std::string& from, const std::string& to) override {
    errno = 0;
    return smbc_getFunctionRename(ctx_)(ctx_, url(from).c_str(), ctx_, url(to).c_str()) == 0
               ? 0
               : fail();
  }

  int utimes(const std::string& path, const struct timeval times[2]) override {
    // The library's utimes takes a non-const array, so the caller's const times are copied.
    struct timeval tv[2] = {times[0], times[1]};
    errno = 0;
    return smbc_getFunctionUtimes(ctx_)(ctx_, url(path).c_str(), tv) == 0 ? 0 : fail();
  }

  int statvfs(const std::string& path, struct statvfs* st) override {
    // The URL is kept in a local because the library's statvfs takes a non-const char pointer.
    std::string u = url(path);
    errno = 0;
    return smbc_getFunctionStatVFS(ctx_)(ctx_, u.data(), st) == 0 ? 0 : fail();
  }

  // Through the DOS attributes themselves: smbc_chmod would set the hidden
  // and system attributes from other mode bits too. libsmbclient shows the
  // attributes in a stat's mode (archive u+x, system g+x, hidden o+x,
  // read-only without u+w), and the server takes no attributes at all (0)
  // as "unchanged": a file left without any is marked archive.
  int setreadonly(const std::string& path, bool readonly) override {
    struct stat st = {};
    if (int r = stat(path, &st)) return r;
    // Rebuilds the current attributes from the mode bits. For example, an archive, hidden file has
    // u+x and o+x, giving ARCHIVE|HIDDEN, and readonly adds READONLY.
    unsigned mode = ((st.st_mode & S_IXUSR) ? SMBC_DOS_MODE_ARCHIVE : 0) |
                    ((st.st_mode & S_IXGRP) ? SMBC_DOS_MODE_SYSTEM : 0) |
                    ((st.st_mode & S_IXOTH) ? SMBC_DOS_MODE_HIDDEN : 0);
    if (readonly) mode |= SMBC_DOS_MODE_READONLY;
    if (mode == 0) mode = SMBC_DOS_MODE_ARCHIVE;
    char value[16];
    std::snprintf(value, sizeof value, "0x%x", mode);
    errno = 0;
    return smbc_getFunctionSetxattr(ctx_)(ctx_, url(path).c_str(), "system.dos_attr.mode", value,
                                          std::strlen(value), 0) == 0
               ? 0
               : fail();
  }

 private:
  // The root's URL and each component of the path, percent-encoded.
  std::string url(const std::string& path) const {
    // Empty components are skipped, so "a//b/" gives root + "/a/b", and an empty path gives root
    // itself.
    std::string u = root_;
    size_t pos = 0;
    while (pos < path.size()) {
      size_t end = path.find('/', pos);
      if (end == std::string::npos) end = path.size();
      if (end > pos) u.append("/").append(posix::urlpart(std::string_view(path).substr(pos, end - pos)));
      pos = end + 1;
    }
    return u;
  }

  SMBCFILE* file(uint64_t fh) const {
    auto it = files_.find(fh);
    return it == files_.end() ? nullptr : it->second;
  }

  bool seek(SMBCFILE* f, off_t offset) {
    errno = 0;
    // lseek returns the new offset, so a failure (-1) or a short seek never equals offset.
    return smbc_getFunctionLseek(ctx_)(ctx_, f, offset, SEEK_SET) == offset;
  }

  SMBCCTX* ctx_;
  std::string root_;
  std::map<uint64_t, SMBCFILE*> files_;
  uint64_t lastid_ = 0;
};

}  // namespace

// The returned object closes the files still open when it is destroyed, but never frees ctx.
std::unique_ptr<Remote> smbremote(SMBCCTX* ctx, std::string root) {
  return std::make_unique<SmbRemote>(ctx, std::move(root));
}

}  // namespace tavu::drive
