/*
 * Implements Pool as lanes, each a worker reached through a request pipe and an answer pipe. File
 * lanes also share an mmap'd window for read and write data. Requests by path go through run on
 * lane 0. File calls go through onfile, which unpacks the lane, the worker's incarnation and the
 * worker's own handle from the 64-bit handle that open built. run holds the lane's lock for one
 * whole request and answer: it sends any pending credentials, sends the frame, then reads until it
 * gets the final answer, passing listing entries to the callback along the way. A protocol error
 * or timeout stops the worker and bumps the lane's incarnation, so that worker's handles later
 * fail with EBADF.
 */
#include "drive/pool.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "drive/channel.h"

namespace tavu::drive {

namespace {

// How long a worker may take to log off and end when the drive ends.
constexpr int kEndWaitMs = 10000;
// The pipe size is requested with fcntl, and the result is not checked, so a pipe may stay at the
// system default.
constexpr int kPipeBytes = 1 << 20;

// A handle names its lane, the worker it was opened by (the lane's
// incarnation) and that worker's own handle.
constexpr uint64_t handle(size_t lane, uint32_t incarnation, uint64_t fh) {
  // The layout is: bits 56-63 hold the lane, bits 32-55 the low 24 bits of the incarnation, and
  // bits 0-31 the worker's handle. For example, lane 1, incarnation 2, fh 5 gives
  // 0x0100000200000005.
  return (static_cast<uint64_t>(lane) << 56) | (static_cast<uint64_t>(incarnation & 0xffffff) << 32) |
         (fh & 0xffffffff);
}
constexpr size_t laneof(uint64_t h) { return static_cast<size_t>(h >> 56); }
constexpr uint32_t incarnationof(uint64_t h) { return static_cast<uint32_t>(h >> 32) & 0xffffff; }
constexpr uint64_t ownof(uint64_t h) { return h & 0xffffffff; }

// nanosleep writes the time left back into ts, so a sleep cut short by a signal resumes with only
// the remainder.
void sleepms(int ms) {
  struct timespec ts = {ms / 1000, (ms % 1000) * 1000000L};
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

// poll also returns a positive count on hangup or error, and the readexact that follows then
// reports the failure.
bool readable(int fd, int ms) {
  struct pollfd p = {fd, POLLIN, 0};
  for (;;) {
    int r = poll(&p, 1, ms);
    if (r < 0 && errno == EINTR) continue;
    return r > 0;
  }
}

// What an answer carries back besides its result.
struct Answer {
  // Receives the final answer's header. run replaces its generation field with the lane's
  // incarnation.
  Header h;
  char* into = nullptr;  // a read's data goes here (at most intosize bytes)
  size_t intosize = 0;
  const char* from = nullptr;  // a write's data, which may go by the window
  void* fixed = nullptr;  // a stat or statvfs, fixedsize bytes
  size_t fixedsize = 0;
  // The callback for listing entries. It is null for every other request, and such entries are
  // then read and dropped.
  const Remote::ListFn* each = nullptr;
};

class Lanes : public Pool {
 public:
  // Creates kFileLanes + 1 lanes. If mmap fails, the lane keeps an empty window, half becomes 0,
  // and all its data goes through the channel. Only lane 0 is started here. If that start fails,
  // run tries again on the first request.
  explicit Lanes(Spawn spawn) : spawn_(std::move(spawn)) {
    for (size_t i = 0; i <= kFileLanes; ++i) {
      lanes_.push_back(std::make_unique<Lane>());
      lanes_[i]->index = i;
      // Lane 0 moves no file data. Without a window a lane's data goes
      // through its channel.
      if (i == 0) continue;
      void* p = mmap(nullptr, kWindowBytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS,
                     -1, 0);
      if (p != MAP_FAILED) lanes_[i]->window = Window{static_cast<char*>(p), kWindowBytes};
    }
    start(*lanes_[0]);
  }

  // Each worker is told to end (its channel closes) and given the time to
  // close its files and log off.
  ~Lanes() override {
    // The stored credentials are wiped before the workers are released.
    std::fill(handed_.begin(), handed_.end(), '\0');
    for (auto& l : lanes_) {
      std::lock_guard<std::mutex> g(l->lock);
      // Closing the request pipe is the signal that tells the worker to end.
      if (l->to >= 0) ::close(l->to);
      l->to = -1;
    }
    for (auto& l : lanes_) {
      std::lock_guard<std::mutex> g(l->lock);
      if (l->pid > 0) {
        int waited = 0;
        // Polls every 10 ms for up to kEndWaitMs, then kills and reaps the worker. A pid of 0 (a
        // thread worker) is skipped.
        while (waitpid(l->pid, nullptr, WNOHANG) == 0) {
          if (waited >= kEndWaitMs) {
            kill(l->pid, SIGKILL);
            waitpid(l->pid, nullptr, 0);
            break;
          }
          sleepms(10);
          waited += 10;
        }
      }
      if (l->from >= 0) ::close(l->from);
      l->from = -1;
      l->pid = -1;
      if (l->window.data) munmap(l->window.data, l->window.size);
      l->window = Window{};
    }
  }

  // The copy kept pool-wide is used for workers started later. The per-lane copies are sent by
  // sendhanded before each running worker's next request.
  void hand(const std::string& message) override {
    {
      std::lock_guard<std::mutex> g(handlock_);
      handed_ = message;
    }
    for (auto& l : lanes_) {
      std::lock_guard<std::mutex> g(l->handlock);
      l->handed = message;
    }
  }

  int stat(const std::string& path, struct stat* st) override {
    return fixed(Op::kStat, path, st, sizeof *st);
  }

  int list(const std::string& path, const ListFn& each) override {
    Header h = ask(Op::kList);
    Answer a;
    a.each = &each;
    return static_cast<int>(run(0, h, &path, nullptr, a));
  }

  int open(const std::string& path, int flags, mode_t mode, uint64_t* fh) override {
    size_t lane = quietest();
    Header h = ask(Op::kOpen);
    h.flags = flags;
    h.mode = mode;
    Answer a;
    // Generation goes up both before and after the change. A read sent during or after the change
    // therefore never carries the value sent by reads from before it started.
    bool changes = (flags & (O_TRUNC | O_CREAT)) != 0;
    if (changes) ++generation_;
    int r = static_cast<int>(run(lane, h, &path, nullptr, a));
    if (changes) ++generation_;
    if (r == 0) {
      // Files are counted only on success. a.h.generation holds the lane's incarnation at the time
      // of the answer, which is set by run.
      ++lanes_[lane]->files;
      *fh = handle(lane, a.h.generation, a.h.fh);
    }
    return r;
  }

  ssize_t read(uint64_t fh, char* buf, size_t size, off_t offset) override {
    Header h = ask(Op::kRead);
    h.size = size;
    h.offset = offset;
    h.generation = generation_.load();
    Answer a;
    a.into = buf;
    a.intosize = size;
    return static_cast<ssize_t>(onfile(fh, h, nullptr, a));
  }

  ssize_t write(uint64_t fh, const char* buf, size_t size, off_t offset) override {
    Header h = ask(Op::kWrite);
    h.offset = offset;
    // The data length travels as the first part. run may move the data into the window and set
    // first to 0.
    h.first = static_cast<uint32_t>(size);
    Answer a;
    a.from = buf;
    ++generation_;
    ssize_t r = static_cast<ssize_t>(onfile(fh, h, buf, a));
    ++generation_;
    return r;
  }

  int truncate(uint64_t fh, off_t size) override {
    Header h = ask(Op::kTruncate);
    h.offset = size;
    Answer a;
    ++generation_;
    int r = static_cast<int>(onfile(fh, h, nullptr, a));
    ++generation_;
    return r;
  }

  int close(uint64_t fh) override {
    Header h = ask(Op::kClose);
    Answer a;
    int r = static_cast<int>(onfile(fh, h, nullptr, a));
    // The count drops even when the close failed. The compare-exchange loop keeps the count from
    // going below zero after stop has reset it.
    size_t lane = laneof(fh);
    if (lane >= 1 && lane < lanes_.size()) {
      std::atomic<size_t>& files = lanes_[lane]->files;
      size_t n = files.load();
      while (n > 0 && !files.compare_exchange_weak(n, n - 1)) {
      }
    }
    return r;
  }

  int unlink(const std::string& path) override { return changepath(Op::kUnlink, path); }
  int mkdir(const std::string& path, mode_t mode) override {
    return changepath(Op::kMkdir, path, mode);
  }
  int rmdir(const std::string& path) override { return changepath(Op::kRmdir, path); }

  int rename(const std::string& from, const std::string& to) override {
    Header h = ask(Op::kRename);
    // The old path travels as the first part and the new path as the second.
    h.second = static_cast<uint32_t>(to.size());
    Answer a;
    ++generation_;
    int r = static_cast<int>(run(0, h, &from, to.data(), a));
    ++generation_;
    return r;
  }

  int utimes(const std::string& path, const struct timeval times[2]) override {
    Header h = ask(Op::kUtimes);
    // Both timevals are sent as raw bytes in the second part.
    h.second = 2 * sizeof(struct timeval);
    Answer a;
    return static_cast<int>(run(0, h, &path, times, a));
  }

  int setreadonly(const std::string& path, bool readonly) override {
    Header h = ask(Op::kSetReadonly);
    h.flags = readonly ? 1 : 0;
    Answer a;
    return static_cast<int>(run(0, h, &path, nullptr, a));
  }

  int statvfs(const std::string& path, struct statvfs* st) override {
    return fixed(Op::kStatvfs, path, st, sizeof *st);
  }

 private:
  struct Lane {
    std::mutex lock;
    size_t index = 0;
    // A pid of 0 means a worker that is not a separate process, as with the test threads. Such
    // workers are never signalled or waited for.
    pid_t pid = -1;  // -1: no worker
    int to = -1;
    int from = -1;
    // Starts at 1 because 0 in run means "any worker".
    uint32_t incarnation = 1;
    // Read without the lane's lock by quietest.
    std::atomic<size_t> files{0};
    Window window;
    // The byte offset, 0 or half, of the window half that receives the next write's data.
    uint32_t free = 0;    // the window's half not being filled ahead (channel.h)
    std::mutex handlock;  // guards handed (taken without the lane's lock)
    std::string handed;   // credentials for the worker, not yet sent
  };

  static Header ask(Op op) {
    Header h;
    h.op = op;
    return h;
  }

  // A request by path whose answer is a structure of a fixed size.
  int fixed(Op op, const std::string& path, void* out, size_t size) {
    Header h = ask(op);
    Answer a;
    a.fixed = out;
    a.fixedsize = size;
    return static_cast<int>(run(0, h, &path, nullptr, a));
  }

  int changepath(Op op, const std::string& path, mode_t mode = 0) {
    Header h = ask(op);
    h.mode = mode;
    Answer a;
    ++generation_;
    int r = static_cast<int>(run(0, h, &path, nullptr, a));
    ++generation_;
    return r;
  }

  // The file lane with the fewest open files.
  size_t quietest() const {
    size_t best = 1;
    for (size_t i = 2; i < lanes_.size(); ++i)
      if (lanes_[i]->files.load() < lanes_[best]->files.load()) best = i;
    return best;
  }

  // Under the lane's lock.
  bool start(Lane& l) {
    // When a step fails, only the descriptors still owned here are closed. Once spawn_ is called,
    // the worker's ends req[0] and ans[1] belong to it, even if it fails.
    int req[2], ans[2];
    if (pipe2(req, O_CLOEXEC) != 0) return false;
    if (pipe2(ans, O_CLOEXEC) != 0) {
      ::close(req[0]);
      ::close(req[1]);
      return false;
    }
    fcntl(req[1], F_SETPIPE_SZ, kPipeBytes);
    fcntl(ans[1], F_SETPIPE_SZ, kPipeBytes);
    // A new worker starts with half 0 free.
    l.free = 0;
    pid_t pid = spawn_(l.index, req[0], ans[1], l.window);
    if (pid < 0) {
      ::close(req[1]);
      ::close(ans[0]);
      return false;
    }
    l.pid = pid;
    l.to = req[1];
    l.from = ans[0];
    // A worker started after a hand-over starts with what was handed.
    std::lock_guard<std::mutex> g(handlock_);
    if (!handed_.empty()) {
      std::lock_guard<std::mutex> gl(l.handlock);
      l.handed = handed_;
    }
    return true;
  }

  // Under the lane's lock: credentials handed over since the last request.
  bool sendhanded(Lane& l) {
    std::string message;
    {
      std::lock_guard<std::mutex> g(l.handlock);
      // The swap empties the pending credentials, so each message is sent at most once. If the
      // send fails, stop follows, and the next start copies handed_ again.
      message.swap(l.handed);
    }
    if (message.empty()) return true;
    Header h = ask(Op::kCredentials);
    h.first = static_cast<uint32_t>(message.size());
    bool ok = sendframe(l.to, h, message.data());
    std::fill(message.begin(), message.end(), '\0');
    return ok;
  }

  // Under the lane's lock: the worker is given up.
  void stop(Lane& l) {
    if (l.pid > 0) {
      kill(l.pid, SIGKILL);
      while (waitpid(l.pid, nullptr, 0) < 0 && errno == EINTR) {
      }
    }
    if (l.to >= 0) ::close(l.to);
    if (l.from >= 0) ::close(l.from);
    l.to = l.from = -1;
    l.pid = -1;
    l.files = 0;
    ++l.incarnation;  // its files are gone with it
  }

  int64_t onfile(uint64_t fh, Header h, const void* first, Answer& a) {
    size_t lane = laneof(fh);
    // Lane 0 never holds files, and a lane number past the end means a handle that open never
    // made.
    if (lane == 0 || lane >= lanes_.size()) return -EBADF;
    h.fh = ownof(fh);
    return run(lane, h, first, nullptr, a, incarnationof(fh));
  }

  int64_t run(size_t index, Header h, const std::string* path, const void* second, Answer& a) {
    h.first = static_cast<uint32_t>(path->size());
    return run(index, h, path->data(), second, a);
  }

  // One request and its answer on a lane. incarnation: the request is for a
  // file of that worker (0: any).
  int64_t run(size_t index, const Header& h, const void* first, const void* second, Answer& a,
              uint32_t incarnation = 0) {
    Lane& l = *lanes_[index];
    std::lock_guard<std::mutex> g(l.lock);
    // Both sides are masked to 24 bits because the handle stores only that many.
    if (incarnation != 0 && (incarnation & 0xffffff) != (l.incarnation & 0xffffff)) return -EBADF;
    // A file request cannot start a new worker, because its handle belonged to the old one.
    // Requests by path and opens, which pass 0, start a worker when none is running.
    if (l.pid < 0 && (incarnation != 0 || !start(l))) return -EIO;
    Header sent = h;
    const size_t half = l.window.size / 2;
    // Write data that fits in half the window is copied into the free half, and no data follows
    // the header. For example, a 4096-byte write with free at 0 sends window 4096, at 0.
    if (a.from && h.first > 0 && h.first <= half) {
      std::memcpy(l.window.data + l.free, a.from, h.first);
      sent.window = h.first;
      sent.at = l.free;
      sent.first = 0;
      first = nullptr;
    } else if (a.into && a.intosize <= half) {
      sent.window = static_cast<uint32_t>(a.intosize);  // room for the answer
    }
    if (!sendhanded(l) || !sendframe(l.to, sent, first, second)) {
      stop(l);
      return -EIO;
    }
    std::string batch;
    for (;;) {
      // Each answer is awaited for at most kLaneWaitMs. A timeout stops the worker, because its
      // late answer would otherwise be read as the answer to the next request.
      if (!readable(l.from, kLaneWaitMs)) {
        stop(l);
        return -ETIMEDOUT;
      }
      Header got;
      if (!readexact(l.from, &got, sizeof got)) {
        stop(l);
        return -EIO;
      }
      // Listing entries arrive in batches before the final answer and carry only a first part.
      if (got.op == Op::kEntry) {
        batch.resize(got.first);
        if (got.second != 0 || got.window != 0 || !readexact(l.from, batch.data(), got.first) ||
            !eachentry(batch, [&](const char* name, const struct stat& st) {
              if (a.each) (*a.each)(name, st);
            })) {
          stop(l);
          return -EIO;
        }
        continue;
      }
      bool ok = got.op == h.op && got.second == 0;
      if (ok && got.window > 0) {
        // A window answer must begin on a half boundary and fit inside the window. With 2 MiB,
        // half is 1 MiB: at 1048576 with window 65536 is accepted, while at 4096 is refused.
        ok = got.first == 0 && a.into && got.window <= a.intosize && half > 0 && got.at % half == 0 &&
             got.at + got.window <= l.window.size;
        if (ok) {
          std::memcpy(a.into, l.window.data + got.at, got.window);
          // The half just copied out becomes free, so the next write's data goes there while the
          // worker may be filling the other half.
          l.free = got.at;
        }
      }
      if (ok && got.first > 0) {
        // Channel data is accepted only into a read buffer large enough for it, or into a fixed
        // structure of exactly the expected size. Anything else is a protocol error.
        if (a.into && got.first <= a.intosize)
          ok = readexact(l.from, a.into, got.first);
        else if (a.fixed && got.first == a.fixedsize)
          ok = readexact(l.from, a.fixed, got.first);
        else
          ok = false;
      }
      if (!ok) {
        stop(l);
        return -EIO;
      }
      a.h = got;
      a.h.generation = l.incarnation;
      return got.result;
    }
  }

  Spawn spawn_;
  std::vector<std::unique_ptr<Lane>> lanes_;
  std::mutex handlock_;
  std::string handed_;  // the last credentials handed over
  // Bumped around every change and sent with each read.
  std::atomic<uint32_t> generation_{0};
};

}  // namespace

std::unique_ptr<Pool> pool(Spawn spawn) { return std::make_unique<Lanes>(std::move(spawn)); }

}  // namespace tavu::drive
