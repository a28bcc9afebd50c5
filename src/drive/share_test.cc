#include "drive/share.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace tavu::drive {
namespace {

// A server in memory: folders and files by path. Like some servers, it
// never replaces an existing name on rename. While down, every call fails
// with the errno set.
class FakeRemote : public Remote {
 public:
  struct Node {
    bool dir = false;
    std::string data;
    bool readonly = false;
  };
  std::map<std::string, Node> nodes{{"/", {true}}};
  std::map<uint64_t, std::string> files;
  int down = 0;
  int calls = 0;
  int reads = 0;

  int stat(const std::string& path, struct stat* st) override {
    if (int r = call()) return r;
    auto it = nodes.find(path);
    if (it == nodes.end()) return -ENOENT;
    *st = {};
    st->st_mode =
        it->second.dir ? (S_IFDIR | 0755) : (S_IFREG | (it->second.readonly ? 0444 : 0644));
    st->st_size = static_cast<off_t>(it->second.data.size());
    st->st_mtim.tv_sec = 1000;
    st->st_atim.tv_sec = 2000;
    return 0;
  }
  int list(const std::string& path, const ListFn& each) override {
    if (int r = call()) return r;
    std::string prefix = path == "/" ? "/" : path + "/";
    for (const auto& [p, n] : nodes) {
      if (p == path || p.compare(0, prefix.size(), prefix) != 0) continue;
      if (p.find('/', prefix.size()) != std::string::npos) continue;
      struct stat st;
      stat(p, &st);
      each(p.c_str() + prefix.size(), st);
    }
    return 0;
  }
  int open(const std::string& path, int flags, mode_t, uint64_t* fh) override {
    if (int r = call()) return r;
    bool exists = nodes.count(path) != 0;
    if (!exists && !(flags & O_CREAT)) return -ENOENT;
    if (exists && (flags & O_EXCL)) return -EEXIST;
    if (exists && nodes[path].readonly && (flags & O_ACCMODE) != O_RDONLY) return -EACCES;
    if (!exists || (flags & O_TRUNC)) nodes[path].data.clear();
    *fh = ++last;
    files[*fh] = path;
    return 0;
  }
  ssize_t read(uint64_t fh, char* buf, size_t size, off_t off) override {
    if (int r = call()) return r;
    ++reads;
    if (!files.count(fh)) return -EBADF;
    const std::string& d = nodes[files[fh]].data;
    if (static_cast<size_t>(off) >= d.size()) return 0;
    return static_cast<ssize_t>(d.copy(buf, size, static_cast<size_t>(off)));
  }
  ssize_t write(uint64_t fh, const char* buf, size_t size, off_t off) override {
    if (int r = call()) return r;
    if (!files.count(fh)) return -EBADF;
    std::string& d = nodes[files[fh]].data;
    if (d.size() < off + size) d.resize(off + size);
    d.replace(static_cast<size_t>(off), size, buf, size);
    return static_cast<ssize_t>(size);
  }
  int truncate(uint64_t fh, off_t size) override {
    if (int r = call()) return r;
    nodes[files[fh]].data.resize(static_cast<size_t>(size));
    return 0;
  }
  int close(uint64_t fh) override {
    if (int r = call()) return r;
    return files.erase(fh) ? 0 : -EBADF;
  }
  int unlink(const std::string& path) override {
    if (int r = call()) return r;
    return nodes.erase(path) ? 0 : -ENOENT;
  }
  int mkdir(const std::string& path, mode_t) override {
    if (int r = call()) return r;
    if (nodes.count(path)) return -EEXIST;
    nodes[path] = {true};
    return 0;
  }
  int rmdir(const std::string& path) override {
    if (int r = call()) return r;
    for (const auto& [p, n] : nodes)
      if (p.compare(0, path.size() + 1, path + "/") == 0) return -ENOTEMPTY;
    return nodes.erase(path) ? 0 : -ENOENT;
  }
  int rename(const std::string& from, const std::string& to) override {
    if (int r = call()) return r;
    if (!nodes.count(from)) return -ENOENT;
    if (nodes.count(to)) return -EEXIST;
    nodes[to] = nodes[from];
    nodes.erase(from);
    return 0;
  }
  int utimes(const std::string& path, const struct timeval tv[2]) override {
    if (int r = call()) return r;
    atime = tv[0].tv_sec;
    mtime = tv[1].tv_sec;
    return 0;
  }
  int statvfs(const std::string&, struct statvfs* st) override {
    if (int r = call()) return r;
    *st = {};
    st->f_bsize = 4096;
    return 0;
  }

  time_t atime = 0, mtime = 0;

 private:
  int call() {
    ++calls;
    return down ? -down : 0;
  }
  uint64_t last = 0;
};

class ShareTest : public testing::Test {
 protected:
  FakeRemote remote;
  int64_t now = 100000;
  Share share{remote, 1234, 5678, [this] { return now; }};
};

// What the server answers reaches the caller as it is: a local program
// tells a missing file from a full disk or a name too long by the errno.
// None of these means the server was lost: the next call goes through.
TEST_F(ShareTest, ServerAnswersReachTheCallerUnchanged) {
  const int answers[] = {ENOENT, EACCES, EPERM,   EEXIST, ENOTEMPTY,    ENOSPC,
                         EROFS,  EISDIR, ENOTDIR, EINVAL, ENAMETOOLONG, EFBIG,
                         EDQUOT, EBUSY,  ETXTBSY, EXDEV,  ELOOP,        ENOTSUP,
                         ENOMEM, EAGAIN, EMFILE,  ENFILE};
  remote.nodes["/f"] = {false, "data"};
  for (int err : answers) {
    SCOPED_TRACE(strerror(err));
    remote.down = err;
    struct stat st;
    EXPECT_EQ(share.getattr("/f", &st), -err);
    EXPECT_EQ(share.mkdir("/d", 0755), -err);
    uint64_t fh = 0;
    EXPECT_EQ(share.open("/f", O_RDONLY, &fh), -err);
    remote.down = 0;
    EXPECT_EQ(share.getattr("/f", &st), 0) << "no pause after an answer";
  }
}

// A lost connection, whichever way the library tells it, is EIO and starts
// the pause; other failures without a meaning here are EIO too, but the
// server answered them, so nothing pauses.
TEST_F(ShareTest, LostConnectionIsEioAndPauses) {
  struct {
    int remote;
    bool lost;
  } cases[] = {
      {ETIMEDOUT, true},   {ECONNRESET, true}, {ECONNREFUSED, true}, {ECONNABORTED, true},
      {EPIPE, true},       {ENOTCONN, true},   {EHOSTUNREACH, true}, {ENETUNREACH, true},
      {EHOSTDOWN, true},   {ENETDOWN, true},   {ENETRESET, true},    {ESHUTDOWN, true},
      {EBADF, false},  // a file of a connection that was made again
      {EPROTO, false},     {EIO, false},
  };
  remote.nodes["/f"] = {false, "data"};
  for (const auto& c : cases) {
    SCOPED_TRACE(strerror(c.remote));
    now += kRetryPauseMs;  // past any earlier pause
    remote.down = c.remote;
    struct stat st;
    EXPECT_EQ(share.getattr("/f", &st), -EIO);
    remote.down = 0;
    const int calls = remote.calls;
    EXPECT_EQ(share.getattr("/f", &st), c.lost ? -EIO : 0);
    EXPECT_EQ(remote.calls, calls + (c.lost ? 0 : 1)) << "a pause asks the server nothing";
  }
}

TEST_F(ShareTest, FilesAreTheMountingUsers) {
  remote.nodes["/ro.txt"] = {false, "abc", true};
  remote.nodes["/rw.txt"] = {false, "abcd", false};
  remote.nodes["/dir"] = {true};
  struct {
    const char* path;
    mode_t mode;
    off_t size;
  } cases[] = {
      {"/ro.txt", S_IFREG | 0400, 3}, {"/rw.txt", S_IFREG | 0600, 4}, {"/dir", S_IFDIR | 0700, 0}};
  for (const auto& c : cases) {
    struct stat st;
    ASSERT_EQ(share.getattr(c.path, &st), 0) << c.path;
    EXPECT_EQ(st.st_mode, c.mode) << c.path;
    EXPECT_EQ(st.st_size, c.size) << c.path;
    EXPECT_EQ(st.st_uid, 1234u);
    EXPECT_EQ(st.st_gid, 5678u);
  }
  struct stat st;
  EXPECT_EQ(share.getattr("/missing", &st), -ENOENT);

  // The listing carries the same attributes.
  std::map<std::string, mode_t> listed;
  ASSERT_EQ(share.readdir("/", [&](const char* n, const struct stat& s) { listed[n] = s.st_mode; }),
            0);
  EXPECT_EQ(listed,
            (std::map<std::string, mode_t>{
                {"dir", S_IFDIR | 0700}, {"ro.txt", S_IFREG | 0400}, {"rw.txt", S_IFREG | 0600}}));
}

TEST_F(ShareTest, LostServerFailsFastUntilThePauseEnds) {
  remote.nodes["/f"] = {false, "data"};
  remote.down = ETIMEDOUT;
  struct stat st;
  EXPECT_EQ(share.getattr("/f", &st), -EIO);
  int calls = remote.calls;
  // Within the pause nothing waits on the network.
  now += kRetryPauseMs - 1;
  EXPECT_EQ(share.getattr("/f", &st), -EIO);
  EXPECT_EQ(share.mkdir("/d", 0755), -EIO);
  uint64_t fh = 0;
  EXPECT_EQ(share.open("/f", O_RDONLY, &fh), -EIO);
  EXPECT_EQ(remote.calls, calls);
  EXPECT_EQ(share.openfiles(), 0u);
  // Back: the next operation after the pause reaches the server again.
  remote.down = 0;
  now += 1;
  EXPECT_EQ(share.getattr("/f", &st), 0);
  // A plain refusal from the server starts no pause.
  EXPECT_EQ(share.getattr("/nothing", &st), -ENOENT);
  EXPECT_EQ(share.getattr("/f", &st), 0);
}

TEST_F(ShareTest, ReleaseNeverFailsAndForgetsTheFile) {
  uint64_t fh = 0;
  ASSERT_EQ(share.create("/new", O_WRONLY, 0644, &fh), 0);
  EXPECT_EQ(share.write(fh, "abc", 3, 0), 3);
  EXPECT_EQ(share.openfiles(), 1u);
  remote.down = ECONNRESET;
  EXPECT_EQ(share.write(fh, "d", 1, 3), -EIO);
  EXPECT_EQ(share.release(fh), 0);
  EXPECT_EQ(share.openfiles(), 0u);
  EXPECT_EQ(remote.nodes["/new"].data, "abc");
}

TEST_F(ShareTest, RenameReplacesLikeRename2) {
  remote.nodes = {{"/", {true}},  {"/a", {false, "A"}}, {"/b", {false, "B"}},     {"/d", {true}},
                  {"/e", {true}}, {"/full", {true}},    {"/full/x", {false, "x"}}};
  EXPECT_EQ(share.rename("/a", "/b", RENAME_NOREPLACE), -EEXIST);
  EXPECT_EQ(remote.nodes["/a"].data, "A");
  EXPECT_EQ(share.rename("/a", "/b", 0), 0);  // the server refuses, the old file goes first
  EXPECT_EQ(remote.nodes.count("/a"), 0u);
  EXPECT_EQ(remote.nodes["/b"].data, "A");
  EXPECT_EQ(share.rename("/b", "/d", 0), -EISDIR);
  EXPECT_EQ(share.rename("/d", "/b", 0), -ENOTDIR);
  EXPECT_EQ(share.rename("/d", "/full", 0), -ENOTEMPTY);
  EXPECT_EQ(share.rename("/d", "/e", 0), 0);  // an empty folder is replaced
  EXPECT_EQ(share.rename("/nope", "/c", 0), -ENOENT);
  EXPECT_EQ(share.rename("/b", "/c", RENAME_EXCHANGE), -EINVAL);
  EXPECT_EQ(remote.nodes["/b"].data, "A");
}

TEST_F(ShareTest, SequentialReadsComeFromLargeBlocks) {
  std::string data(10 << 20, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 + i / 4096);
  remote.nodes["/big"] = {false, data};
  uint64_t fh = 0;
  ASSERT_EQ(share.open("/big", O_RDONLY, &fh), 0);
  constexpr size_t kPiece = 128 << 10;
  std::string got;
  std::vector<char> buf(kPiece);
  for (off_t off = 0;; off += kPiece) {
    int n = share.read(fh, buf.data(), kPiece, off);
    ASSERT_GE(n, 0);
    if (n == 0) break;
    got.append(buf.data(), static_cast<size_t>(n));
  }
  EXPECT_TRUE(got == data);
  // The first piece alone, then blocks, and one read that finds the end.
  EXPECT_EQ(remote.reads, 1 + 3 + 1);

  // A piece out of order is read as asked; a write drops what was read ahead.
  remote.reads = 0;
  ASSERT_EQ(share.read(fh, buf.data(), 10, 4096), 10);
  EXPECT_EQ(std::string(buf.data(), 10), data.substr(4096, 10));
  ASSERT_EQ(share.read(fh, buf.data(), 10, 4106), 10);  // follows on: a block
  uint64_t wfh = 0;
  ASSERT_EQ(share.open("/big", O_WRONLY, &wfh), 0);
  ASSERT_EQ(share.write(wfh, "XYZ", 3, 4116), 3);
  ASSERT_EQ(share.read(fh, buf.data(), 10, 4116), 10);
  EXPECT_EQ(std::string(buf.data(), 3), "XYZ");
  EXPECT_EQ(remote.reads, 3);
}

// A file made shorter and then longer again through the drive reads as
// the server has it now: the end that was cut off comes back as zeros,
// never as the bytes read ahead before the cut.
TEST_F(ShareTest, TruncateDropsWhatWasReadAhead) {
  constexpr size_t kPiece = 128 << 10;
  for (bool byhandle : {true, false}) {
    SCOPED_TRACE(byhandle ? "ftruncate" : "truncate");
    remote.nodes["/f"] = {false, std::string(1 << 20, 'a')};
    uint64_t fh = 0;
    ASSERT_EQ(share.open("/f", O_RDWR, &fh), 0);
    std::vector<char> buf(kPiece);
    ASSERT_EQ(share.read(fh, buf.data(), kPiece, 0), static_cast<int>(kPiece));
    ASSERT_EQ(share.read(fh, buf.data(), kPiece, kPiece), static_cast<int>(kPiece));  // a block
    const uint64_t by = byhandle ? fh : Share::kNoFile;

    ASSERT_EQ(share.truncate("/f", 1000, by), 0);
    EXPECT_EQ(share.read(fh, buf.data(), kPiece, 2 * kPiece), 0) << "past the new end";
    // Read in order again: the block now holds the file's end, 500..1000.
    ASSERT_EQ(share.read(fh, buf.data(), 500, 0), 500);
    ASSERT_EQ(share.read(fh, buf.data(), kPiece, 500), 500);
    EXPECT_EQ(std::string(buf.data(), 500), std::string(500, 'a'));

    ASSERT_EQ(share.truncate("/f", 1 << 20, by), 0);
    ASSERT_EQ(share.read(fh, buf.data(), kPiece, 500), static_cast<int>(kPiece))
        << "the file goes on past its old end";
    EXPECT_EQ(std::string(buf.data(), kPiece),
              std::string(500, 'a') + std::string(kPiece - 500, '\0'));
    ASSERT_EQ(share.read(fh, buf.data(), kPiece, 2 * kPiece), static_cast<int>(kPiece));
    EXPECT_EQ(std::string(buf.data(), kPiece), std::string(kPiece, '\0'));
    EXPECT_EQ(share.release(fh), 0);
  }
}

TEST_F(ShareTest, OnlySomeFilesKeepABlock) {
  constexpr size_t kPiece = 128 << 10;
  std::vector<char> buf(kPiece);
  std::vector<uint64_t> fhs;
  for (size_t i = 0; i <= kMaxAhead; ++i) {
    std::string path = "/f" + std::to_string(i);
    remote.nodes[path] = {false, std::string(1 << 20, static_cast<char>('a' + i))};
    uint64_t fh = 0;
    ASSERT_EQ(share.open(path.c_str(), O_RDONLY, &fh), 0);
    ASSERT_EQ(share.read(fh, buf.data(), kPiece, 0), static_cast<int>(kPiece));
    ASSERT_EQ(share.read(fh, buf.data(), kPiece, kPiece), static_cast<int>(kPiece));  // a block
    fhs.push_back(fh);
  }
  remote.reads = 0;
  // The last file still has its block; the first lost it to the others.
  ASSERT_EQ(share.read(fhs.back(), buf.data(), kPiece, 2 * kPiece), static_cast<int>(kPiece));
  EXPECT_EQ(remote.reads, 0);
  ASSERT_EQ(share.read(fhs.front(), buf.data(), kPiece, 2 * kPiece), static_cast<int>(kPiece));
  EXPECT_EQ(remote.reads, 1);
  EXPECT_EQ(buf[0], 'a');
}

TEST_F(ShareTest, TruncateByPathAndUtimensOmit) {
  remote.nodes["/f"] = {false, "abcdef"};
  EXPECT_EQ(share.truncate("/f", 2, Share::kNoFile), 0);
  EXPECT_EQ(remote.nodes["/f"].data, "ab");
  EXPECT_TRUE(remote.files.empty());  // the file opened for it is closed
  EXPECT_EQ(share.truncate("/missing", 0, Share::kNoFile), -ENOENT);

  struct timespec ts[2] = {{0, UTIME_OMIT}, {77, 0}};
  ASSERT_EQ(share.utimens("/f", ts), 0);
  EXPECT_EQ(remote.atime, 2000);  // kept as the server has it
  EXPECT_EQ(remote.mtime, 77);
}

}  // namespace
}  // namespace tavu::drive
