#include "drive/share.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace tavu::drive {
namespace {

// A server in memory: folders and files by path. Like some servers, it
// never replaces an existing name on rename. Like SMB, it refuses to remove
// or rename a file it holds open (EBUSY) and to remove a read-only one
// (EACCES). While down, every call fails with the errno set.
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
  int writes = 0;
  std::vector<std::string> asked;  // paths of stat calls

  int stat(const std::string& path, struct stat* st) override {
    if (int r = call()) return r;
    asked.push_back(path);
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
    readsizes.push_back(size);
    if (onread) onread(size);
    if (!files.count(fh)) return -EBADF;
    const std::string& d = nodes[files[fh]].data;
    if (static_cast<size_t>(off) >= d.size()) return 0;
    return static_cast<ssize_t>(d.copy(buf, size, static_cast<size_t>(off)));
  }
  ssize_t write(uint64_t fh, const char* buf, size_t size, off_t off) override {
    if (int r = call()) return r;
    ++writes;
    wrote.insert(fh);
    if (onwrite) onwrite(size);
    if (writeerror) return -writeerror;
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
    if (wrote.erase(fh) && stampsonclose) {  // as Samba does
      atime = 1;
      mtime = 999;
    }
    return files.erase(fh) ? 0 : -EBADF;
  }
  bool held(const std::string& path) const {
    for (const auto& [fh, p] : files)
      if (p == path || p.compare(0, path.size() + 1, path + "/") == 0) return true;
    return false;
  }
  int unlink(const std::string& path) override {
    if (int r = call()) return r;
    if (!nodes.count(path)) return -ENOENT;
    if (held(path)) return -EBUSY;
    if (nodes[path].readonly) return -EACCES;
    nodes.erase(path);
    return 0;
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
    if (held(from)) return -EBUSY;
    size_t cut = to.rfind('/');
    if (!nodes.count(cut == 0 ? "/" : to.substr(0, cut))) return -ENOENT;
    std::map<std::string, Node> moved;
    for (auto it = nodes.begin(); it != nodes.end();) {
      if (it->first == from || it->first.compare(0, from.size() + 1, from + "/") == 0) {
        moved[to + it->first.substr(from.size())] = it->second;
        it = nodes.erase(it);
      } else {
        ++it;
      }
    }
    nodes.merge(moved);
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
    *st = vfs;
    return 0;
  }
  struct statvfs vfs = {};

  int setreadonly(const std::string& path, bool readonly) override {
    if (int r = call()) return r;
    if (!nodes.count(path)) return -ENOENT;
    nodes[path].readonly = readonly;
    return 0;
  }

  time_t atime = 0, mtime = 0;
  // Closing a handle that wrote stamps the times set last: the write time
  // with the close's, the access time with the one the handle saw.
  bool stampsonclose = false;
  std::set<uint64_t> wrote;
  std::vector<size_t> readsizes;
  std::function<void(size_t)> onread;  // a link's pace
  std::function<void(size_t)> onwrite;
  int writeerror = 0;  // what every write answers, when set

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

  // A file of n patterned bytes at /big, opened for reading; its data.
  std::string openbig(size_t n, uint64_t* fh) {
    std::string data(n, '\0');
    for (size_t i = 0; i < n; ++i) data[i] = static_cast<char>(i * 7 + i / 4096);
    remote.nodes["/big"] = {false, data};
    EXPECT_EQ(share.open("/big", O_RDONLY, fh), 0);
    return data;
  }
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
      {"/ro.txt", S_IFREG | 0500, 3}, {"/rw.txt", S_IFREG | 0700, 4}, {"/dir", S_IFDIR | 0700, 0}};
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
                {".", S_IFDIR | 0700},
                {"..", S_IFDIR | 0700},
                {"dir", S_IFDIR | 0700},
                {"ro.txt", S_IFREG | 0500},
                {"rw.txt", S_IFREG | 0700}}));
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
  EXPECT_EQ(share.flush(fh), 0);
  EXPECT_EQ(share.openfiles(), 1u);
  remote.down = ECONNRESET;
  EXPECT_EQ(share.write(fh, "d", 1, 3), 1);  // gathered
  EXPECT_EQ(share.flush(fh), -EIO);          // close reports the lost write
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
  uint64_t fh = 0;
  const std::string data = openbig(10 << 20, &fh);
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
  // The first piece alone, then blocks doubling from 1 MiB up to
  // kReadAheadBytes (a fast link), and one read that finds the end.
  std::vector<size_t> blocks = {kPiece};
  for (size_t at = kPiece, block = 1 << 20;; block = std::min(2 * block, kReadAheadBytes)) {
    blocks.push_back(block);
    if (at >= data.size()) break;
    at += block;
  }
  ASSERT_GT(blocks.size(), 4u);
  EXPECT_EQ(remote.readsizes, blocks);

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

// The kernel sends a file's read-ahead without waiting for the read before
// it, so reads within a block on its way arrive while it is fetched: they
// wait for it and are answered from it, the block read once.
TEST_F(ShareTest, ReadsArrivingWhileTheirBlockIsFetchedWaitForIt) {
  uint64_t fh = 0;
  const std::string data = openbig(4 << 20, &fh);
  constexpr size_t kPiece = 128 << 10;
  std::vector<char> first(kPiece);
  ASSERT_EQ(share.read(fh, first.data(), kPiece, 0), static_cast<int>(kPiece));

  // The second piece starts a block; the next three arrive during its fetch.
  std::vector<std::thread> others;
  std::vector<std::vector<char>> bufs(4, std::vector<char>(kPiece));
  std::vector<int> got(4, -1);
  bool started = false;
  remote.onread = [&](size_t) {
    if (started) return;
    started = true;
    for (size_t i = 1; i < 4; ++i)
      others.emplace_back([&, i] {
        got[i] = share.read(fh, bufs[i].data(), kPiece, static_cast<off_t>((i + 1) * kPiece));
      });
    // Time for them to arrive; one that comes later finds the block kept.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  };
  got[0] = share.read(fh, bufs[0].data(), kPiece, kPiece);
  for (auto& t : others) t.join();
  for (size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(got[i], static_cast<int>(kPiece));
    EXPECT_TRUE(std::string(bufs[i].data(), kPiece) == data.substr((i + 1) * kPiece, kPiece));
  }
  EXPECT_EQ(remote.reads, 2);  // the first piece, and one block

  // At the block's end, a piece arriving before the one it follows is
  // still read in order: both come in blocks.
  remote.onread = nullptr;
  const off_t end = static_cast<off_t>(kPiece + (1 << 20));  // the block's end
  for (off_t off = 5 * kPiece; off < end; off += kPiece)
    ASSERT_EQ(share.read(fh, bufs[0].data(), kPiece, off), static_cast<int>(kPiece));
  remote.readsizes.clear();
  ASSERT_EQ(share.read(fh, bufs[0].data(), kPiece, end + static_cast<off_t>(kPiece)),
            static_cast<int>(kPiece));
  ASSERT_EQ(share.read(fh, bufs[1].data(), kPiece, end), static_cast<int>(kPiece));
  EXPECT_TRUE(std::string(bufs[0].data(), kPiece) ==
              data.substr(static_cast<size_t>(end) + kPiece, kPiece));
  EXPECT_TRUE(std::string(bufs[1].data(), kPiece) == data.substr(static_cast<size_t>(end), kPiece));
  for (size_t size : remote.readsizes) EXPECT_GT(size, kPiece);  // blocks, not pieces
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

// Over a slow link a block is what the link carries in a second: no other
// request waits long behind it.
TEST_F(ShareTest, ReadAheadFollowsTheLinksPace) {
  constexpr size_t kRate = 256 << 10;  // bytes per second
  remote.onread = [this](size_t size) { now += static_cast<int64_t>(size * 1000 / kRate); };
  std::string data(6 << 20, 'x');
  remote.nodes["/big"] = {false, data};
  uint64_t fh = 0;
  ASSERT_EQ(share.open("/big", O_RDONLY, &fh), 0);
  constexpr size_t kPiece = 128 << 10;
  std::vector<char> buf(kPiece);
  size_t total = 0;
  for (off_t off = 0;; off += kPiece) {
    int n = share.read(fh, buf.data(), kPiece, off);
    ASSERT_GE(n, 0);
    if (n == 0) break;
    total += static_cast<size_t>(n);
  }
  EXPECT_EQ(total, data.size());
  ASSERT_GT(remote.readsizes.size(), 3u);
  EXPECT_EQ(remote.readsizes[1], 1u << 20);
  for (size_t i = 2; i < remote.readsizes.size(); ++i) EXPECT_EQ(remote.readsizes[i], kRate) << i;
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

namespace tavu::drive {
namespace {

// Files removed or replaced while open here.
class ShareOpenFiles : public testing::Test {
 protected:
  FakeRemote remote;
  int64_t now = 100000;
  Share share{remote, 1234, 5678, [this] { return now; }, "t"};

  std::string readall(uint64_t fh) {
    char buf[100];
    int n = share.read(fh, buf, sizeof buf, 0);
    return n < 0 ? "error " + std::to_string(n) : std::string(buf, static_cast<size_t>(n));
  }
  std::vector<std::string> listing(const char* path) {
    std::vector<std::string> names;
    share.readdir(path, [&](const char* n, const struct stat&) { names.push_back(n); });
    return names;
  }
};

// Reads and writes of a file's data run without the share's lock. Another
// program renaming the file meanwhile (the drive opens it again under its
// new name, closing the handle under the transfer) costs the transfer
// nothing: it is made again on the new handle, the data arrives and none
// is lost.
TEST_F(ShareOpenFiles, ATransferRacingARenameOfItsFileGoesOn) {
  const std::string data(3 << 20, 'r');
  remote.nodes["/f"] = {false, data};
  uint64_t fh = 0;
  ASSERT_EQ(share.open("/f", O_RDWR, &fh), 0);
  int transfers = 0;
  auto renamemeanwhile = [&](size_t) {
    if (transfers++ == 0) {
      EXPECT_EQ(share.rename("/f", "/g", 0), 0);
    }
  };
  std::string buf(kGatherBytes, '\0');
  // A read too large to go through the read-ahead, then two that do.
  for (off_t at : {off_t{0}, off_t{100}, off_t{200}}) {
    SCOPED_TRACE(at);
    transfers = 0;
    remote.onread = renamemeanwhile;
    size_t size = at == 0 ? buf.size() : 100;
    EXPECT_EQ(share.read(fh, buf.data(), size, at), static_cast<int>(size));
    EXPECT_EQ(transfers, 2);  // the one the rename cut, and once more
    EXPECT_TRUE(std::string(buf.data(), size) == data.substr(0, size));
    remote.onread = nullptr;
    EXPECT_EQ(share.rename("/g", "/f", 0), 0);
  }
  // A write large enough to go out at once.
  transfers = 0;
  remote.onwrite = renamemeanwhile;
  const std::string written(kGatherBytes, 'w');
  EXPECT_EQ(share.write(fh, written.data(), written.size(), 0),
            static_cast<int>(written.size()));
  EXPECT_EQ(transfers, 2);
  EXPECT_TRUE(remote.nodes["/g"].data.substr(0, written.size()) == written);
  EXPECT_EQ(share.release(fh), 0);
}

TEST_F(ShareOpenFiles, UnlinkOfAnOpenFileHidesItUntilTheLastClose) {
  uint64_t a = 0, b = 0;
  ASSERT_EQ(share.create("/f", O_RDWR, 0644, &a), 0);
  ASSERT_EQ(share.write(a, "hello", 5, 0), 5);
  ASSERT_EQ(share.open("/f", O_RDONLY, &b), 0);
  ASSERT_EQ(share.unlink("/f"), 0);
  struct stat st;
  EXPECT_EQ(share.getattr("/f", &st), -ENOENT);
  EXPECT_EQ(listing("/"), (std::vector<std::string>{".", ".."}));
  EXPECT_EQ(share.getattr("/.tavu-deleted", &st), -ENOENT);
  EXPECT_EQ(remote.nodes["/.tavu-deleted/t-1"].data, "hello");
  // Both descriptors go on with the data.
  ASSERT_EQ(share.write(a, " more", 5, 5), 5);
  EXPECT_EQ(readall(b), "hello more");
  // The name is free for a new file.
  uint64_t c = 0;
  ASSERT_EQ(share.create("/f", O_WRONLY, 0644, &c), 0);
  EXPECT_EQ(share.release(c), 0);
  EXPECT_EQ(share.release(a), 0);
  EXPECT_EQ(remote.nodes.count("/.tavu-deleted/t-1"), 1u);  // b still holds it
  EXPECT_EQ(share.release(b), 0);
  EXPECT_EQ(remote.nodes.count("/.tavu-deleted/t-1"), 0u);
  EXPECT_EQ(remote.nodes.count("/.tavu-deleted"), 0u);
  EXPECT_EQ(remote.nodes.count("/f"), 1u);
  EXPECT_TRUE(remote.files.empty());
}

TEST_F(ShareOpenFiles, RenameOverAnOpenFileKeepsItsDataForTheDescriptor) {
  remote.nodes["/target"] = {false, "old"};
  remote.nodes["/new"] = {false, "new"};
  uint64_t fh = 0, moving = 0;
  ASSERT_EQ(share.open("/target", O_RDONLY, &fh), 0);
  ASSERT_EQ(share.open("/new", O_RDWR, &moving), 0);  // the source is open too
  ASSERT_EQ(share.rename("/new", "/target", 0), 0);
  EXPECT_EQ(readall(fh), "old");
  EXPECT_EQ(readall(moving), "new");
  ASSERT_EQ(share.write(moving, "NEW", 3, 0), 3);
  ASSERT_EQ(share.flush(moving), 0);
  EXPECT_EQ(remote.nodes["/target"].data, "NEW");
  EXPECT_EQ(remote.nodes.count("/new"), 0u);
  EXPECT_EQ(share.release(fh), 0);
  EXPECT_EQ(share.release(moving), 0);
  EXPECT_EQ(listing("/"), (std::vector<std::string>{".", "..", "target"}));
  EXPECT_EQ(remote.nodes.count("/.tavu-deleted"), 0u);
}

TEST_F(ShareOpenFiles, AFileAnotherClientHoldsStaysBusy) {
  remote.nodes["/f"] = {false, "data"};
  uint64_t other = 0, mine = 0;
  ASSERT_EQ(remote.open("/f", O_RDONLY, 0, &other), 0);  // not through the drive
  EXPECT_EQ(share.unlink("/f"), -EBUSY);
  ASSERT_EQ(share.open("/f", O_RDONLY, &mine), 0);
  EXPECT_EQ(share.unlink("/f"), -EBUSY);
  EXPECT_EQ(readall(mine), "data");  // opened again where it was
  EXPECT_EQ(remote.nodes["/f"].data, "data");
  EXPECT_EQ(share.release(mine), 0);
  remote.close(other);
  EXPECT_EQ(share.unlink("/f"), 0);
}

// libfuse renames a removed open file to a name of its own and removes that
// name after the last close: on the server it waits in the hidden folder.
TEST_F(ShareOpenFiles, LibfusesHiddenNameIsAnAliasInTheHiddenFolder) {
  remote.nodes["/d"] = {true};
  remote.nodes["/d/f"] = {false, "abc"};
  uint64_t fh = 0;
  ASSERT_EQ(share.open("/d/f", O_RDWR, &fh), 0);
  ASSERT_EQ(share.rename("/d/f", "/d/.fuse_hidden0000000100000002", 0), 0);
  EXPECT_EQ(listing("/d"), (std::vector<std::string>{".", ".."}));
  struct stat st;
  ASSERT_EQ(share.getattr("/d/.fuse_hidden0000000100000002", &st), 0);
  EXPECT_EQ(st.st_size, 3);
  ASSERT_EQ(share.getattr(nullptr, &st, fh), 0);  // fstat of the removed file
  EXPECT_EQ(remote.nodes["/.tavu-deleted/t-1"].data, "abc");
  EXPECT_EQ(share.rmdir("/d"), 0);  // nothing of it is left in the folder
  EXPECT_EQ(share.release(fh), 0);
  EXPECT_EQ(share.unlink("/d/.fuse_hidden0000000100000002"), 0);
  EXPECT_EQ(remote.nodes.count("/.tavu-deleted"), 0u);
}

// libfuse hides a file it still counts open while its last close is on
// the way (threads answer the kernel side by side): the drive holds nothing
// of it any more, so the hidden name removes it, read-only ones too. A name
// that only looks like libfuse's is renamed as asked.
TEST_F(ShareOpenFiles, HidingAFileClosedMeanwhileRemovesIt) {
  remote.nodes["/d"] = {true};
  remote.nodes["/d/f"] = {false, "abc"};
  remote.nodes["/d/ro"] = {false, "r", true};
  remote.nodes["/d/g"] = {false, "kept"};
  uint64_t fh = 0;
  ASSERT_EQ(share.open("/d/f", O_RDONLY, &fh), 0);
  ASSERT_EQ(share.release(fh), 0);
  EXPECT_EQ(share.rename("/d/f", "/d/.fuse_hidden0000000100000002", 0), 0);
  EXPECT_EQ(share.rename("/d/ro", "/d/.fuse_hidden00000003000000ff", 0), 0);
  EXPECT_EQ(share.rename("/d/g", "/d/.fuse_hidden-mine", 0), 0);
  EXPECT_EQ(listing("/d"), (std::vector<std::string>{".", "..", ".fuse_hidden-mine"}));
  EXPECT_EQ(remote.nodes["/d/.fuse_hidden-mine"].data, "kept");
  EXPECT_EQ(remote.nodes.count("/.tavu-deleted"), 0u);
}

TEST_F(ShareOpenFiles, ReadOnlyFilesAreRemovedAndReplaced) {
  remote.nodes["/ro"] = {false, "1", true};
  remote.nodes["/ro2"] = {false, "2", true};
  remote.nodes["/src"] = {false, "3"};
  EXPECT_EQ(share.unlink("/ro"), 0);
  EXPECT_EQ(remote.nodes.count("/ro"), 0u);
  EXPECT_EQ(share.rename("/src", "/ro2", 0), 0);
  EXPECT_EQ(remote.nodes["/ro2"].data, "3");
  // Open for writing when it turned read-only: still writable after a move.
  uint64_t fh = 0;
  ASSERT_EQ(share.open("/ro2", O_WRONLY, &fh), 0);
  remote.nodes["/ro2"].readonly = true;
  ASSERT_EQ(share.unlink("/ro2"), 0);
  EXPECT_EQ(share.write(fh, "x", 1, 0), 1);
  EXPECT_EQ(share.flush(fh), 0);
  EXPECT_EQ(share.release(fh), 0);
  EXPECT_TRUE(remote.nodes.count("/.tavu-deleted/t-1") == 0);
}

TEST_F(ShareOpenFiles, KilledDrivesLeftoversGoAtTheNextStart) {
  remote.nodes["/.tavu-deleted"] = {true};
  remote.nodes["/.tavu-deleted/old-1"] = {false, "x"};
  remote.nodes["/.tavu-deleted/held-1"] = {false, "y"};
  uint64_t other = 0;
  ASSERT_EQ(remote.open("/.tavu-deleted/held-1", O_RDONLY, 0, &other), 0);
  share.sweep();
  EXPECT_EQ(remote.nodes.count("/.tavu-deleted/old-1"), 0u);
  EXPECT_EQ(remote.nodes.count("/.tavu-deleted/held-1"), 1u);  // another drive's
  struct stat st;
  EXPECT_EQ(share.getattr("/.tavu-deleted", &st), -ENOENT);
  EXPECT_EQ(share.getattr("/.tavu-deleted/held-1", &st), -ENOENT);
  uint64_t fh = 0;
  EXPECT_EQ(share.create("/.tavu-deleted", O_WRONLY, 0644, &fh), -EPERM);
  EXPECT_EQ(listing("/"), (std::vector<std::string>{".", ".."}));
}

class ShareWrites : public ShareTest {};

// The server here shows a file's write time only once its handle closes,
// and the kernel's close may reach the drive after the program's next
// stat: while the file is open, its attributes show the drive's last
// write. Times set by hand stand over it; closed, the server's stand.
TEST_F(ShareWrites, AnOpenFileShowsItsLastWriteTime) {
  remote.nodes["/f"] = {false, "old"};
  uint64_t fh = 0;
  ASSERT_EQ(share.open("/f", O_WRONLY, &fh), 0);
  struct stat st;
  ASSERT_EQ(share.getattr("/f", &st), 0);
  EXPECT_EQ(st.st_mtime, 1000);  // nothing written yet
  struct timespec before;
  clock_gettime(CLOCK_REALTIME, &before);
  ASSERT_EQ(share.write(fh, "new", 3, 0), 3);
  ASSERT_EQ(share.flush(fh), 0);
  ASSERT_EQ(share.getattr("/f", &st), 0);
  EXPECT_GE(st.st_mtime, before.tv_sec);
  EXPECT_EQ(st.st_ctime, st.st_mtime);
  struct timespec ts[2] = {{0, UTIME_OMIT}, {77, 0}};
  ASSERT_EQ(share.utimens("/f", ts), 0);
  ASSERT_EQ(share.getattr("/f", &st), 0);
  EXPECT_EQ(st.st_mtime, 1000);  // the fake's own, as after a utimes
  ASSERT_EQ(share.write(fh, "x", 1, 3), 1);
  ASSERT_EQ(share.release(fh), 0);
  ASSERT_EQ(share.getattr("/f", &st), 0);
  EXPECT_EQ(st.st_mtime, 1000);
}

// cp -p sets a copy's times through its open handle and then closes it;
// the server's stamp at the close of a written handle would replace them,
// so they are set again after it. A write after them lets the stamp stand,
// and a handle that only read is closed with nothing more.
TEST_F(ShareWrites, TimesSetWhileWrittenOutliveTheClose) {
  remote.nodes["/f"] = {false, "old"};
  remote.stampsonclose = true;
  struct timespec ts[2] = {{1500, 0}, {1600, 0}};
  for (bool writeafter : {false, true}) {
    SCOPED_TRACE(writeafter);
    uint64_t fh = 0;
    ASSERT_EQ(share.open("/f", O_WRONLY, &fh), 0);
    ASSERT_EQ(share.write(fh, "data", 4, 0), 4);
    ASSERT_EQ(share.utimens("/f", ts, fh), 0);
    if (writeafter) {
      ASSERT_EQ(share.write(fh, "more", 4, 4), 4);
    }
    ASSERT_EQ(share.release(fh), 0);
    EXPECT_EQ(remote.atime, writeafter ? 1 : 1500);
    EXPECT_EQ(remote.mtime, writeafter ? 999 : 1600);
  }
  uint64_t fh = 0;
  ASSERT_EQ(share.open("/f", O_RDONLY, &fh), 0);
  ASSERT_EQ(share.utimens("/f", ts, fh), 0);
  const int calls = remote.calls;
  ASSERT_EQ(share.release(fh), 0);
  EXPECT_EQ(remote.calls - calls, 1);  // the close alone
}

TEST_F(ShareWrites, SmallWritesGoOutTogether) {
  uint64_t fh = 0;
  ASSERT_EQ(share.create("/f", O_WRONLY, 0644, &fh), 0);
  std::string piece(4096, 'a');
  const int pieces = static_cast<int>(kGatherBytes / 4096) + 10;
  for (int i = 0; i < pieces; ++i) {
    piece[0] = static_cast<char>('a' + i % 26);
    ASSERT_EQ(share.write(fh, piece.data(), piece.size(), off_t{4096} * i), 4096);
  }
  EXPECT_EQ(remote.writes, 1);  // kGatherBytes gathered
  struct stat st;
  ASSERT_EQ(share.getattr("/f", &st), 0);  // stat sees everything written
  EXPECT_EQ(st.st_size, 4096 * pieces);
  EXPECT_EQ(remote.writes, 2);
  // A write elsewhere sends what was gathered first.
  ASSERT_EQ(share.write(fh, "xy", 2, 10), 2);
  ASSERT_EQ(share.write(fh, "z", 1, 100), 1);
  EXPECT_EQ(share.flush(fh), 0);
  EXPECT_EQ(remote.nodes["/f"].data.substr(10, 2), "xy");
  EXPECT_EQ(remote.nodes["/f"].data[100], 'z');
  EXPECT_EQ(remote.nodes["/f"].data[4096 * (pieces - 1)], static_cast<char>('a' + (pieces - 1) % 26));
  // Read through another descriptor: what was written is there.
  ASSERT_EQ(share.write(fh, "late", 4, 0), 4);
  uint64_t rd = 0;
  ASSERT_EQ(share.open("/f", O_RDONLY, &rd), 0);
  char buf[4];
  ASSERT_EQ(share.read(rd, buf, 4, 0), 4);
  EXPECT_EQ(std::string(buf, 4), "late");
}

TEST_F(ShareWrites, ALostWriteIsReportedAtCloseOrFsync) {
  uint64_t fh = 0;
  ASSERT_EQ(share.create("/f", O_WRONLY, 0644, &fh), 0);
  ASSERT_EQ(share.write(fh, "abc", 3, 0), 3);
  remote.down = ECONNRESET;
  struct stat st;
  EXPECT_EQ(share.getattr("/other", &st), -EIO);  // sends nothing of /f
  now += kRetryPauseMs;
  remote.down = 0;
  EXPECT_EQ(share.flush(fh), 0);
  EXPECT_EQ(remote.nodes["/f"].data, "abc");

  ASSERT_EQ(share.write(fh, "def", 3, 3), 3);
  remote.down = ECONNRESET;
  EXPECT_EQ(share.getattr("/f", &st), -EIO);  // the send failed on the way
  now += kRetryPauseMs;
  remote.down = 0;
  EXPECT_EQ(share.write(fh, "g", 1, 6), -EIO);  // reported by the next write,
  EXPECT_EQ(share.flush(fh), -EIO);             // and by fsync or close,
  EXPECT_EQ(share.flush(fh), 0);                // once
  EXPECT_EQ(share.release(fh), 0);
  EXPECT_EQ(remote.nodes["/f"].data, "abc");
}

// A server that holds every write until let go (once let go, for good).
struct HeldWrites {
  std::mutex m;
  std::condition_variable cv;
  bool held = false, go = false;
  explicit HeldWrites(FakeRemote& remote) {
    remote.onwrite = [this](size_t) {
      std::unique_lock<std::mutex> l(m);
      held = true;
      cv.notify_all();
      cv.wait(l, [&] { return go; });
    };
  }
  void waitheld() {
    std::unique_lock<std::mutex> l(m);
    cv.wait(l, [&] { return held; });
  }
  void letgo() {
    {
      std::lock_guard<std::mutex> l(m);
      go = true;
    }
    cv.notify_all();
  }
};

// Runs fn beside the test; true when it ended within 5 s (else the server
// is let go, so that it can end).
bool prompt(HeldWrites& server, const std::function<void()>& fn) {
  auto done = std::async(std::launch::async, fn);
  const bool ended = done.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
  if (!ended) server.letgo();
  done.get();
  return ended;
}

// With a sender, a full piece goes to the server behind the write that
// filled it. The file's attributes and its folder's listing show the size
// with the piece at once; what needs the piece on the server (a read)
// waits for it. A piece the server refused is reported by the file's next
// flush, once.
TEST(ShareBehind, APieceGoesBehindItsWriteAndOnlyWhatNeedsItWaits) {
  FakeRemote remote;
  remote.nodes["/dir"] = {true};
  Share share(remote, 1234, 5678, [] { return int64_t{100000}; }, "t", 1);
  HeldWrites server(remote);
  uint64_t fh = 0, rd = 0;
  ASSERT_EQ(share.create("/dir/f", O_WRONLY, 0644, &fh), 0);
  ASSERT_EQ(share.open("/dir/f", O_RDONLY, &rd), 0);
  const std::string piece(kGatherBytes, 'p');
  ASSERT_EQ(share.write(fh, piece.data(), piece.size(), 0), static_cast<int>(piece.size()));
  server.waitheld();  // on its way, and the write has returned
  ASSERT_EQ(share.write(fh, "tail", 4, off_t{kGatherBytes}), 4);  // gathered behind it
  struct stat st = {};
  off_t listed = -1;
  EXPECT_TRUE(prompt(server, [&] {
    EXPECT_EQ(share.getattr("/dir/f", &st), 0);
    EXPECT_EQ(share.readdir("/dir",
                            [&](const char* name, const struct stat& s) {
                              if (std::strcmp(name, "f") == 0) listed = s.st_size;
                            }),
              0);
  })) << "a stat or a listing waited for the piece";
  EXPECT_EQ(st.st_size, static_cast<off_t>(kGatherBytes) + 4);
  EXPECT_EQ(listed, static_cast<off_t>(kGatherBytes) + 4);
  std::atomic<bool> read{false};
  std::string got(8, '\0');
  std::thread reader([&] {
    EXPECT_EQ(share.read(rd, got.data(), got.size(), off_t{kGatherBytes} - 4), 8);
    read = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(read.load());
  server.letgo();
  reader.join();
  EXPECT_EQ(got, "pppptail");

  // Settled: the next piece fails on the server, after its write returned.
  remote.writeerror = ENOSPC;
  ASSERT_EQ(share.write(fh, piece.data(), piece.size(), off_t{2 * kGatherBytes}),
            static_cast<int>(piece.size()));
  EXPECT_EQ(share.flush(fh), -ENOSPC);
  EXPECT_EQ(share.flush(fh), 0);
  EXPECT_EQ(share.release(fh), 0);
  EXPECT_EQ(share.release(rd), 0);
  EXPECT_EQ(remote.nodes["/dir/f"].data.size(), kGatherBytes + 4);
}

// A file's last gathered writes go out at its close, without holding up
// requests for other names (no sender needed); the close waits for them.
TEST(ShareBehind, ACloseSendsWithoutHoldingUpOtherNames) {
  FakeRemote remote;
  remote.nodes["/other"] = {false, "o"};
  Share share(remote, 1234, 5678, [] { return int64_t{100000}; }, "t");
  HeldWrites server(remote);
  uint64_t fh = 0;
  ASSERT_EQ(share.create("/f", O_WRONLY, 0644, &fh), 0);
  ASSERT_EQ(share.write(fh, "gathered", 8, 0), 8);
  std::atomic<bool> closed{false};
  std::thread closer([&] {
    EXPECT_EQ(share.flush(fh), 0);
    EXPECT_EQ(share.release(fh), 0);
    closed = true;
  });
  server.waitheld();
  struct stat st = {};
  EXPECT_TRUE(prompt(server, [&] { EXPECT_EQ(share.getattr("/other", &st), 0); }))
      << "a stat of another file waited for the close";
  EXPECT_FALSE(closed.load());
  server.letgo();
  closer.join();
  EXPECT_EQ(remote.nodes["/f"].data, "gathered");
}

TEST_F(ShareWrites, AppendsGoToTheServersEnd) {
  remote.nodes["/log"] = {false, "12345"};
  uint64_t fh = 0;
  ASSERT_EQ(share.open("/log", O_WRONLY | O_APPEND, &fh), 0);
  EXPECT_TRUE(Share::direct(O_WRONLY | O_APPEND));
  EXPECT_TRUE(Share::direct(O_WRONLY));  // nothing to read back: no cache to fill
  EXPECT_FALSE(Share::direct(O_RDWR));
  remote.nodes["/log"].data += "other";  // another client
  ASSERT_EQ(share.write(fh, "A", 1, 5), 1);  // the kernel's idea of the end
  ASSERT_EQ(share.write(fh, "B", 1, 0), 1);
  EXPECT_EQ(remote.nodes["/log"].data, "12345otherAB");
}

TEST_F(ShareTest, StatfsInBytesWithTheNameLimit) {
  // libsmbclient: sector size as block size, sectors per unit as fragment
  // size, counts in units.
  remote.vfs.f_bsize = 512;
  remote.vfs.f_frsize = 2;
  remote.vfs.f_blocks = 1000;
  remote.vfs.f_bfree = remote.vfs.f_bavail = 400;
  struct statvfs st;
  ASSERT_EQ(share.statfs("/", &st), 0);
  EXPECT_EQ(st.f_frsize * st.f_blocks, 1024u * 1000);
  EXPECT_EQ(st.f_frsize * st.f_bavail, 1024u * 400);
  EXPECT_EQ(st.f_bsize, st.f_frsize);
  EXPECT_EQ(st.f_namemax, 255u);
  // A library that gives the unit's size as the fragment size.
  remote.vfs.f_bsize = 512;
  remote.vfs.f_frsize = 4096;
  ASSERT_EQ(share.statfs("/", &st), 0);
  EXPECT_EQ(st.f_frsize * st.f_blocks, 4096u * 1000);
}

TEST_F(ShareTest, ChmodAndChownAsALocalFileSystemWithoutThem) {
  remote.nodes["/f"] = {false, "x"};
  remote.nodes["/d"] = {true};
  EXPECT_EQ(share.chmod("/f", 0444), 0);
  EXPECT_TRUE(remote.nodes["/f"].readonly);
  struct stat st;
  ASSERT_EQ(share.getattr("/f", &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0500u);
  EXPECT_EQ(share.chmod("/f", 0400), 0);  // still no write bit: nothing to do
  EXPECT_EQ(share.chmod("/f", 0200), 0);
  EXPECT_FALSE(remote.nodes["/f"].readonly);
  int calls = remote.calls;
  EXPECT_EQ(share.chmod("/f", 0755), 0);  // writable already
  EXPECT_EQ(share.chmod("/d", 0555), 0);  // folders keep no such bit
  EXPECT_EQ(remote.calls, calls + 2);     // the two looks, no change
  EXPECT_EQ(share.chmod("/missing", 0644), -ENOENT);

  struct {
    uid_t uid;
    gid_t gid;
    int want;
  } cases[] = {{1234, 5678, 0},   {static_cast<uid_t>(-1), 5678, 0},
               {1234, static_cast<gid_t>(-1), 0},
               {static_cast<uid_t>(-1), static_cast<gid_t>(-1), 0},
               {0, 5678, -EPERM}, {1234, 0, -EPERM}};
  for (const auto& c : cases) EXPECT_EQ(share.chown("/f", c.uid, c.gid), c.want) << c.uid << " " << c.gid;
}

TEST_F(ShareTest, NamesReachTheServerInItsForm) {
  remote.nodes["/a\uF022b"] = {false, "colon"};
  struct stat st;
  EXPECT_EQ(share.getattr("/a:b", &st), 0);
  EXPECT_EQ(share.getattr("/a*", &st), -ENOENT);
  EXPECT_EQ(remote.asked.back(), "/a\uF021");  // a plain name, never a pattern
  std::string longname(257, 'n');  // "/" and 256 characters
  longname[0] = '/';
  EXPECT_EQ(share.getattr(longname.c_str(), &st), -ENAMETOOLONG);
  std::vector<std::string> names;
  ASSERT_EQ(share.readdir("/", [&](const char* n, const struct stat&) { names.push_back(n); }), 0);
  EXPECT_EQ(names, (std::vector<std::string>{".", "..", "a:b"}));
}

}  // namespace
}  // namespace tavu::drive
