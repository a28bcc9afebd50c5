#include "drive/pool.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "drive/worker.h"

namespace tavu::drive {
namespace {

using namespace std::chrono_literals;

// A server in memory shared by every worker, safe for calls side by side.
// Reads of a file named "/slow..." wait at the gate until it opens; those
// of one named "/lazy..." take a few milliseconds, as over a network.
class Files : public Remote {
 public:
  std::mutex lock;
  std::map<std::string, std::string> data{{"/a", "alpha"}};
  std::map<uint64_t, std::string> opened;
  int reads = 0;
  bool gate = true;  // open
  std::condition_variable gatechanged;

  void setgate(bool open) {
    std::lock_guard<std::mutex> g(lock);
    gate = open;
    gatechanged.notify_all();
  }

  int stat(const std::string& path, struct stat* st) override {
    std::lock_guard<std::mutex> g(lock);
    auto it = data.find(path);
    if (it == data.end()) return -ENOENT;
    *st = {};
    st->st_mode = S_IFREG | 0644;
    st->st_size = static_cast<off_t>(it->second.size());
    return 0;
  }
  int list(const std::string&, const ListFn& each) override {
    std::map<std::string, std::string> copy;
    {
      std::lock_guard<std::mutex> g(lock);
      copy = data;
    }
    for (const auto& [path, d] : copy) {
      struct stat st = {};
      st.st_size = static_cast<off_t>(d.size());
      each(path.c_str() + 1, st);
    }
    return 0;
  }
  int open(const std::string& path, int flags, mode_t, uint64_t* fh) override {
    std::lock_guard<std::mutex> g(lock);
    if (!data.count(path) && !(flags & O_CREAT)) return -ENOENT;
    if (flags & O_TRUNC) data[path].clear();
    data[path];
    *fh = ++last;
    opened[*fh] = path;
    return 0;
  }
  ssize_t read(uint64_t fh, char* buf, size_t size, off_t off) override {
    std::unique_lock<std::mutex> g(lock);
    if (!opened.count(fh)) return -EBADF;
    if (opened[fh].starts_with("/slow")) gatechanged.wait(g, [this] { return gate; });
    if (opened[fh].starts_with("/lazy")) {
      g.unlock();
      std::this_thread::sleep_for(5ms);
      g.lock();
    }
    ++reads;
    const std::string& d = data[opened[fh]];
    if (static_cast<size_t>(off) >= d.size()) return 0;
    return static_cast<ssize_t>(d.copy(buf, size, static_cast<size_t>(off)));
  }
  ssize_t write(uint64_t fh, const char* buf, size_t size, off_t off) override {
    std::lock_guard<std::mutex> g(lock);
    if (!opened.count(fh)) return -EBADF;
    std::string& d = data[opened[fh]];
    if (d.size() < off + size) d.resize(off + size);
    d.replace(static_cast<size_t>(off), size, buf, size);
    return static_cast<ssize_t>(size);
  }
  int truncate(uint64_t fh, off_t size) override {
    std::lock_guard<std::mutex> g(lock);
    data[opened[fh]].resize(static_cast<size_t>(size));
    return 0;
  }
  int close(uint64_t fh) override {
    std::lock_guard<std::mutex> g(lock);
    return opened.erase(fh) ? 0 : -EBADF;
  }
  int unlink(const std::string& path) override {
    std::lock_guard<std::mutex> g(lock);
    return data.erase(path) ? 0 : -ENOENT;
  }
  int mkdir(const std::string&, mode_t) override { return -EACCES; }
  int rmdir(const std::string&) override { return -ENOTEMPTY; }
  int rename(const std::string& from, const std::string& to) override {
    std::lock_guard<std::mutex> g(lock);
    if (!data.count(from)) return -ENOENT;
    data[to] = data[from];
    data.erase(from);
    return 0;
  }
  int utimes(const std::string&, const struct timeval tv[2]) override {
    mtime = tv[1].tv_sec;
    return 0;
  }
  int statvfs(const std::string&, struct statvfs* st) override {
    *st = {};
    st->f_bsize = 4242;
    return 0;
  }
  int setreadonly(const std::string& path, bool readonly) override {
    return path == "/a" && readonly ? 0 : -ENOENT;
  }

  time_t mtime = 0;

 private:
  uint64_t last = 0;
};

const Guard kPlain = [](const std::function<int64_t()>& fn) { return fn(); };

// Workers as threads of the test, all on one Files.
class PoolTest : public testing::Test {
 protected:
  ~PoolTest() override {
    files.setgate(true);
    remote.reset();
    for (std::thread& t : threads) t.join();
  }

  Files files;
  std::vector<std::thread> threads;
  std::vector<size_t> started;
  std::unique_ptr<Remote> remote = pool([this](size_t lane, int in, int out, Window w) -> pid_t {
    started.push_back(lane);
    threads.emplace_back([this, in, out, w] {
      work(in, out, w, files, kPlain);
      ::close(in);
      ::close(out);
    });
    return 0;
  });
};

template <typename T>
bool within(std::future<T>& f, std::chrono::milliseconds ms) {
  return f.wait_for(ms) == std::future_status::ready;
}

TEST_F(PoolTest, EveryCallAndItsAnswerGoesThrough) {
  EXPECT_EQ(started, (std::vector<size_t>{0}));  // the file lanes start with their first file
  struct stat st;
  ASSERT_EQ(remote->stat("/a", &st), 0);
  EXPECT_EQ(st.st_size, 5);
  EXPECT_EQ(remote->stat("/none", &st), -ENOENT);
  EXPECT_EQ(remote->mkdir("/d", 0755), -EACCES);
  EXPECT_EQ(remote->rmdir("/d"), -ENOTEMPTY);
  struct statvfs vfs;
  ASSERT_EQ(remote->statvfs("/", &vfs), 0);
  EXPECT_EQ(vfs.f_bsize, 4242u);
  struct timeval tv[2] = {{1, 0}, {77, 0}};
  ASSERT_EQ(remote->utimes("/a", tv), 0);
  EXPECT_EQ(files.mtime, 77);
  EXPECT_EQ(remote->setreadonly("/a", true), 0);
  EXPECT_EQ(remote->setreadonly("/a", false), -ENOENT);

  // Larger than the pipes and than a piece, both ways.
  std::string big(9 << 20, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 131 + i / 7000);
  uint64_t fh = 0;
  ASSERT_EQ(remote->open("/big", O_RDWR | O_CREAT, 0644, &fh), 0);
  EXPECT_EQ(started, (std::vector<size_t>{0, 1}));
  ASSERT_EQ(remote->write(fh, big.data(), big.size(), 0), static_cast<ssize_t>(big.size()));
  std::string back(big.size() + 10, 'x');
  ASSERT_EQ(remote->read(fh, back.data(), back.size(), 0), static_cast<ssize_t>(big.size()));
  EXPECT_TRUE(back.compare(0, big.size(), big) == 0);
  ASSERT_EQ(remote->truncate(fh, 3), 0);
  EXPECT_EQ(remote->read(fh, back.data(), 100, 0), 3);
  EXPECT_EQ(remote->close(fh), 0);
  EXPECT_EQ(remote->close(fh), -EBADF);
  EXPECT_EQ(remote->read(fh, back.data(), 1, 0), -EBADF);

  // A listing of many names comes whole and in order.
  for (int i = 0; i < 10000; ++i) files.data["/n" + std::to_string(100000 + i)] = "x";
  std::vector<std::string> names;
  ASSERT_EQ(remote->list("/", [&](const char* n, const struct stat&) { names.emplace_back(n); }),
            0);
  ASSERT_EQ(names.size(), 10002u);
  EXPECT_EQ(names[0], "a");
  EXPECT_EQ(names[2], "n100000");
  EXPECT_EQ(names.back(), "n109999");
  EXPECT_EQ(remote->rename("/a", "/b"), 0);
  EXPECT_EQ(remote->unlink("/b"), 0);
  EXPECT_EQ(remote->unlink("/b"), -ENOENT);
}

// The kernel reads a file in order while the worker fetches the next piece;
// a change made through another lane is never answered from what was
// fetched before it.
TEST_F(PoolTest, ReadsInOrderComeAheadAndChangesAreSeen) {
  std::string d(1 << 20, '\0');
  for (size_t i = 0; i < d.size(); ++i) d[i] = static_cast<char>(i % 251);
  files.data["/f"] = d;
  uint64_t r = 0, w = 0;
  ASSERT_EQ(remote->open("/f", O_RDONLY, 0, &r), 0);
  ASSERT_EQ(remote->open("/f", O_WRONLY, 0, &w), 0);
  constexpr size_t kStep = 64 << 10;
  std::string buf(kStep, '\0');
  for (off_t off = 0; off < 4 * static_cast<off_t>(kStep); off += kStep) {
    ASSERT_EQ(remote->read(r, buf.data(), kStep, off), static_cast<ssize_t>(kStep));
    EXPECT_TRUE(buf == d.substr(static_cast<size_t>(off), kStep)) << off;
  }
  // The piece at 4 * kStep was fetched ahead; a write through the other
  // handle changes it.
  ASSERT_EQ(remote->write(w, "CHANGED", 7, 4 * kStep), 7);
  ASSERT_EQ(remote->read(r, buf.data(), kStep, 4 * kStep), static_cast<ssize_t>(kStep));
  EXPECT_EQ(buf.substr(0, 7), "CHANGED");
  // Out of order: read as asked.
  ASSERT_EQ(remote->read(r, buf.data(), 10, 100), 10);
  EXPECT_TRUE(buf.compare(0, 10, d, 100, 10) == 0);
  // To the end of the file and past it.
  off_t last = static_cast<off_t>(d.size() - kStep);
  ASSERT_EQ(remote->read(r, buf.data(), kStep, last - static_cast<off_t>(kStep)),
            static_cast<ssize_t>(kStep));
  ASSERT_EQ(remote->read(r, buf.data(), kStep, last), static_cast<ssize_t>(kStep));
  EXPECT_EQ(remote->read(r, buf.data(), kStep, static_cast<off_t>(d.size())), 0);
}

TEST_F(PoolTest, RequestsByPathNeverWaitBehindAFile) {
  files.data["/slow.bin"] = std::string(1 << 20, 's');
  files.data["/other.bin"] = std::string(1 << 20, 'o');
  files.setgate(false);
  uint64_t slow = 0, other = 0;
  ASSERT_EQ(remote->open("/slow.bin", O_RDONLY, 0, &slow), 0);
  ASSERT_EQ(remote->open("/other.bin", O_RDONLY, 0, &other), 0);
  std::string buf(1 << 20, '\0');
  auto reading = std::async(std::launch::async,
                            [&] { return remote->read(slow, buf.data(), buf.size(), 0); });
  ASSERT_FALSE(within(reading, 100ms));  // waits at the gate

  // Attributes, a listing, and the other file (on the other lane) answer.
  auto others = std::async(std::launch::async, [&] {
    struct stat st;
    int names = 0;
    std::string obuf(10, '\0');
    return remote->stat("/a", &st) == 0 &&
           remote->list("/", [&](const char*, const struct stat&) { ++names; }) == 0 &&
           names == 3 && remote->read(other, obuf.data(), 10, 0) == 10 &&
           obuf == std::string(10, 'o');
  });
  // (Declared after the futures: whatever happens, the gate opens before
  // they are waited for.)
  struct Opener {
    Files& f;
    ~Opener() { f.setgate(true); }
  } opener{files};
  ASSERT_TRUE(within(others, 5000ms)) << "waited behind the read";
  EXPECT_TRUE(others.get());
  EXPECT_FALSE(within(reading, 0ms));

  files.setgate(true);
  ASSERT_TRUE(within(reading, 5000ms));
  EXPECT_EQ(reading.get(), 1 << 20);
  EXPECT_EQ(buf, std::string(1 << 20, 's'));
}

// Workers as processes, as the drive server has them.
std::unique_ptr<Remote> forkedpool(Files& files, std::vector<pid_t>& pids) {
  signal(SIGPIPE, SIG_IGN);  // as in the drive server: a dead worker shows in its channel
  return pool([&files, &pids](size_t, int in, int out, Window w) -> pid_t {
    pid_t pid = fork();
    if (pid == 0) {
      // Only its own channel: the other workers' ends would keep them alive.
      for (int fd = 3; fd < 1024; ++fd)
        if (fd != in && fd != out) ::close(fd);
      work(in, out, w, files, kPlain);
      _exit(0);
    }
    ::close(in);
    ::close(out);
    pids.push_back(pid);
    return pid;
  });
}

// A file's data crosses between the processes unchanged both ways: by the
// lane's window when it fits, by the channel when it does not, and a read
// that finds less than it asked for brings just that.
TEST(PoolProcess, DataCrossesByTheWindowOrTheChannel) {
  Files files;
  std::vector<pid_t> pids;
  std::unique_ptr<Remote> remote = forkedpool(files, pids);
  constexpr size_t kHalf = kWindowBytes / 2;  // what one transfer may put there
  for (size_t size : {size_t{1}, size_t{4096}, kHalf - 1, kHalf, kHalf + 1, 3 * kHalf / 2}) {
    SCOPED_TRACE(size);
    std::string data(size, '\0');
    for (size_t i = 0; i < size; ++i) data[i] = static_cast<char>((i * 131 + size) % 251);
    uint64_t fh = 0;
    ASSERT_EQ(remote->open("/data", O_RDWR | O_CREAT | O_TRUNC, 0600, &fh), 0);
    ASSERT_EQ(remote->write(fh, data.data(), size, 0), static_cast<ssize_t>(size));
    std::string back(size + 100, 'x');
    ASSERT_EQ(remote->read(fh, back.data(), back.size(), 0), static_cast<ssize_t>(size));
    EXPECT_TRUE(back.compare(0, size, data) == 0);
    EXPECT_EQ(back.substr(size), std::string(100, 'x'));
    ASSERT_EQ(remote->read(fh, back.data(), 10, static_cast<off_t>(size - 1)), 1);
    EXPECT_EQ(back[0], data[size - 1]);
    EXPECT_EQ(remote->close(fh), 0);
  }
}

// A file read in order: each answer lies in one half of the window while
// the worker fetches the next piece into the other; a write meanwhile puts
// its data in the half already copied out. Every byte arrives as written.
TEST(PoolProcess, ReadsInOrderAndWritesBetweenShareTheWindow) {
  Files files;
  std::vector<pid_t> pids;
  std::unique_ptr<Remote> remote = forkedpool(files, pids);
  constexpr size_t kHalf = kWindowBytes / 2;
  std::string data(4 * kHalf, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>((i * 31 + i / 1000) % 253);
  uint64_t fh = 0;
  ASSERT_EQ(remote->open("/lazydata", O_RDWR | O_CREAT | O_TRUNC, 0600, &fh), 0);
  ASSERT_EQ(remote->write(fh, data.data(), data.size(), 0), static_cast<ssize_t>(data.size()));
  std::string back(kHalf, '\0');
  auto readat = [&](size_t at, size_t size) {
    SCOPED_TRACE(at);
    ASSERT_EQ(remote->read(fh, back.data(), size, static_cast<off_t>(at)),
              static_cast<ssize_t>(size));
    EXPECT_TRUE(back.compare(0, size, data, at, size) == 0);
  };
  for (size_t at = 0; at < 3 * kHalf; at += kHalf / 2) readat(at, kHalf / 2);
  // Each write's data goes in while the worker is still filling the other
  // half (its reads take a while).
  for (size_t i = 0; i < 3; ++i) {
    const std::string w(1000 + i, static_cast<char>('A' + i));
    const size_t at = 3 * kHalf + 10 + i * 5000;
    ASSERT_EQ(remote->write(fh, w.data(), w.size(), static_cast<off_t>(at)),
              static_cast<ssize_t>(w.size()));
    data.replace(at, w.size(), w);
    readat(3 * kHalf, kHalf / 4);
    readat(3 * kHalf + kHalf / 4, kHalf / 4);
  }
  EXPECT_EQ(remote->close(fh), 0);
}

TEST(PoolProcess, ADeadWorkerFailsItsCallsAndIsStartedAgain) {
  Files files;
  std::vector<pid_t> pids;
  std::unique_ptr<Remote> remote = forkedpool(files, pids);
  uint64_t fh = 0;
  ASSERT_EQ(remote->open("/a", O_RDONLY, 0, &fh), 0);
  ASSERT_EQ(pids.size(), 2u);
  char buf[8] = {};
  ASSERT_EQ(remote->read(fh, buf, 5, 0), 5);
  // The file's worker dies: its call fails, the file stays broken, the
  // lane's next request gets a new worker.
  pid_t lane1 = pids[1];
  ASSERT_EQ(kill(lane1, SIGKILL), 0);
  EXPECT_EQ(remote->read(fh, buf, 5, 0), -EIO);
  EXPECT_EQ(remote->read(fh, buf, 5, 0), -EBADF);
  uint64_t again = 0;
  ASSERT_EQ(remote->open("/a", O_RDONLY, 0, &again), 0);
  EXPECT_EQ(pids.size(), 3u);
  EXPECT_EQ(remote->read(again, buf, 5, 0), 5);
  EXPECT_EQ(std::string(buf, 5), "alpha");
  EXPECT_EQ(remote->close(fh), -EBADF);
  // Ending the pool ends every worker.
  remote.reset();
  for (size_t i = 0; i < pids.size(); ++i)
    if (pids[i] != lane1) {
      EXPECT_EQ(waitpid(pids[i], nullptr, WNOHANG), -1) << i;  // reaped
    }
}

}  // namespace
}  // namespace tavu::drive
