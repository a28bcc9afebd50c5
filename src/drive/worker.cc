#include "drive/worker.h"

#include <poll.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>

#include "drive/channel.h"

namespace tavu::drive {

namespace {

int64_t nowus() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

class Worker {
 public:
  Worker(int in, int out, Window window, Remote& remote, const Guard& guard, const Take& take)
      : in_(in), out_(out), window_(window), remote_(remote), guard_(guard), take_(take) {}

  void run() {
    Header req;
    std::string a, b;
    while (!broken_ && recvframe(in_, &req, &a, &b)) {
      if (req.op == Op::kCredentials) {
        if (take_) take_(a);
        std::fill(a.begin(), a.end(), '\0');
        continue;
      }
      if (req.op != Op::kRead) held_.fh = 0;  // whatever it is, the piece may be stale
      answer(req, a, b);
    }
  }

 private:
  // What was fetched ahead for the read that follows on: in the window's
  // half that the last answer left free (channel.h), or without a window
  // in a buffer of its own.
  struct Held {
    uint64_t fh = 0;  // 0: nothing held
    off_t offset = 0;
    uint32_t generation = 0;
    bool end = false;  // the file ended within it
    size_t size = 0;
    bool inwindow = false;
    size_t at = 0;  // where in the window
    std::string data;
  };

  int64_t call(const std::function<int64_t()>& fn) { return guard_(fn); }

  void reply(Header h, const void* first = nullptr, size_t n = 0) {
    h.first = static_cast<uint32_t>(n);
    h.second = 0;
    h.window = 0;
    h.at = 0;
    if (!sendframe(out_, h, first)) broken_ = true;
  }

  // A read's answer whose n bytes of data are in the window at `at`.
  void replywindow(Header h, size_t at, size_t n) {
    h.first = 0;
    h.second = 0;
    h.window = static_cast<uint32_t>(n);
    h.at = static_cast<uint32_t>(at);
    if (!sendframe(out_, h, nullptr)) broken_ = true;
  }

  bool waiting() const {
    struct pollfd p = {in_, POLLIN, 0};
    return poll(&p, 1, 0) > 0;
  }

  // The piece that the link carries in about kPieceMs, from what the last
  // piece took.
  void learn(size_t bytes, int64_t us) {
    if (bytes < kMinPiece) return;
    size_t target = static_cast<size_t>(static_cast<double>(bytes) * kPieceMs * 1000.0 /
                                        static_cast<double>(std::max<int64_t>(us, 1)));
    target = std::clamp(target, piece_ / 2, piece_ * 2);
    piece_ = std::clamp(target / kMinPiece * kMinPiece, kMinPiece, kMaxPiece);
  }

  // Reads in pieces; *end tells whether the file ended. With stoppable, stops
  // after the piece in progress when a request is waiting.
  ssize_t piecewise(uint64_t fh, char* buf, size_t size, off_t offset, bool stoppable,
                    bool* end) {
    size_t done = 0;
    *end = false;
    while (done < size) {
      size_t n = std::min(piece_, size - done);
      int64_t start = nowus();
      int64_t r =
          call([&] { return remote_.read(fh, buf + done, n, offset + static_cast<off_t>(done)); });
      if (r < 0) return done > 0 ? static_cast<ssize_t>(done) : static_cast<ssize_t>(r);
      learn(static_cast<size_t>(r), nowus() - start);
      done += static_cast<size_t>(r);
      if (static_cast<size_t>(r) < n) {
        *end = true;
        break;
      }
      if (stoppable && waiting()) break;
    }
    return static_cast<ssize_t>(done);
  }

  void read(const Header& req) {
    const size_t size = req.size;
    const off_t offset = req.offset;
    const bool follows = req.fh == lastfh_ && offset == lastend_;
    const size_t half = window_.size / 2;
    const bool heldfits =
        held_.fh == req.fh && held_.offset == offset && held_.generation == req.generation;
    // The answer is made where it goes: in the window when the request
    // left room there (where the piece held lies, else in the half the
    // last answer did not use), else in a buffer of the worker's own.
    const bool inwindow = window_.data && size <= req.window && size <= half;
    size_t at = 0;
    if (inwindow) at = heldfits && held_.inwindow ? held_.at : (last_ == 0 ? half : 0);
    if (!inwindow) buf_.resize(size);
    char* out = inwindow ? window_.data + at : buf_.data();
    size_t have = 0;
    bool end = false;
    if (heldfits) {
      have = std::min(size, held_.size);
      const char* held = held_.inwindow ? window_.data + held_.at : held_.data.data();
      if (held != out) std::memcpy(out, held, have);
      end = held_.end && have == held_.size;
    }
    held_.fh = 0;
    ssize_t got = static_cast<ssize_t>(have);
    if (have < size && !end) {
      bool more_end = false;
      ssize_t r = piecewise(req.fh, out + have, size - have, offset + static_cast<off_t>(have),
                            false, &more_end);
      if (r < 0 && have == 0) got = r;
      if (r >= 0) got += r;
      end = more_end;
    }
    Header h = req;
    h.result = got;
    const size_t n = got > 0 ? static_cast<size_t>(got) : 0;
    if (inwindow && n > 0) {
      replywindow(h, at, n);
      last_ = at;
    } else {
      reply(h, out, n);
    }
    std::string().swap(buf_);
    lastfh_ = req.fh;
    lastend_ = offset + std::max<ssize_t>(got, 0);
    if (!follows || got != static_cast<ssize_t>(size) || size > kMaxHeld || broken_) return;
    // In order, and the file goes on: the next piece, while the server
    // copies this one out.
    held_.inwindow = window_.data && size <= half;
    held_.at = last_ == 0 ? half : 0;
    char* into = window_.data + held_.at;
    if (!held_.inwindow) {
      held_.data.resize(size);
      into = held_.data.data();
    }
    bool heldend = false;
    ssize_t r = piecewise(req.fh, into, size, lastend_, true, &heldend);
    if (r <= 0) return;
    held_.size = static_cast<size_t>(r);
    held_.fh = req.fh;
    held_.offset = lastend_;
    held_.generation = req.generation;
    held_.end = heldend;
  }

  void write(const Header& req, const std::string& sent) {
    // The data came by the window or by the channel.
    std::string_view data(sent);
    if (req.window > 0) {
      if (req.at > window_.size || req.window > window_.size - req.at || !sent.empty()) {
        Header h = req;
        h.result = -EIO;
        return reply(h);
      }
      data = std::string_view(window_.data + req.at, req.window);
    }
    size_t done = 0;
    int64_t r = 0;
    while (done < data.size()) {
      size_t n = std::min(piece_, data.size() - done);
      int64_t start = nowus();
      r = call([&] {
        return remote_.write(req.fh, data.data() + done, n, req.offset + static_cast<off_t>(done));
      });
      if (r < 0) break;
      learn(static_cast<size_t>(r), nowus() - start);
      done += static_cast<size_t>(r);
      if (r == 0) break;
    }
    Header h = req;
    h.result = r < 0 ? r : static_cast<int64_t>(done);
    reply(h);
  }

  void list(const Header& req, const std::string& path) {
    std::string batch;
    auto send = [&] {
      Header e;
      e.op = Op::kEntry;
      e.first = static_cast<uint32_t>(batch.size());
      if (!broken_ && !sendframe(out_, e, batch.data())) broken_ = true;
      batch.clear();
    };
    int64_t r = call([&] {
      return remote_.list(path, [&](const char* name, const struct stat& st) {
        addentry(&batch, name, st);
        if (batch.size() >= kEntryBatch) send();
      });
    });
    if (!batch.empty()) send();
    Header h = req;
    h.result = r;
    reply(h);
  }

  void answer(const Header& req, const std::string& a, const std::string& b) {
    Header h = req;
    switch (req.op) {
      case Op::kStat: {
        struct stat st = {};
        h.result = call([&] { return remote_.stat(a, &st); });
        return reply(h, &st, h.result == 0 ? sizeof st : 0);
      }
      case Op::kList:
        return list(req, a);
      case Op::kOpen: {
        uint64_t fh = 0;
        h.result = call([&] {
          return remote_.open(a, req.flags, static_cast<mode_t>(req.mode), &fh);
        });
        h.fh = fh;
        reply(h);
        // The file's id, looked up on this connection: after a lost
        // connection the file is opened again only when its name still
        // names the same file (session.h). The drive's own look-ups go to
        // another worker.
        if (h.result == 0) {
          struct stat st;
          call([&] { return remote_.stat(a, &st); });
        }
        return;
      }
      case Op::kRead:
        return read(req);
      case Op::kWrite:
        return write(req, a);
      case Op::kTruncate:
        h.result = call([&] { return remote_.truncate(req.fh, req.offset); });
        return reply(h);
      case Op::kClose:
        if (lastfh_ == req.fh) lastfh_ = 0;
        h.result = call([&] { return remote_.close(req.fh); });
        return reply(h);
      case Op::kUnlink:
        h.result = call([&] { return remote_.unlink(a); });
        return reply(h);
      case Op::kMkdir:
        h.result = call([&] { return remote_.mkdir(a, static_cast<mode_t>(req.mode)); });
        return reply(h);
      case Op::kRmdir:
        h.result = call([&] { return remote_.rmdir(a); });
        return reply(h);
      case Op::kRename:
        h.result = call([&] { return remote_.rename(a, b); });
        return reply(h);
      case Op::kUtimes: {
        struct timeval tv[2] = {};
        if (b.size() != sizeof tv) {
          h.result = -EINVAL;
          return reply(h);
        }
        std::char_traits<char>::copy(reinterpret_cast<char*>(tv), b.data(), sizeof tv);
        h.result = call([&] { return remote_.utimes(a, tv); });
        return reply(h);
      }
      case Op::kSetReadonly:
        h.result = call([&] { return remote_.setreadonly(a, req.flags != 0); });
        return reply(h);
      case Op::kStatvfs: {
        struct statvfs st = {};
        h.result = call([&] { return remote_.statvfs(a, &st); });
        return reply(h, &st, h.result == 0 ? sizeof st : 0);
      }
      case Op::kEntry:
      case Op::kCredentials:
        break;
    }
    h.result = -ENOSYS;
    reply(h);
  }

  int in_;
  int out_;
  Window window_;
  Remote& remote_;
  const Guard& guard_;
  const Take& take_;
  bool broken_ = false;
  size_t piece_ = 256 << 10;
  Held held_;
  size_t last_ = 0;  // the window's half of the last read's answer
  std::string buf_;
  uint64_t lastfh_ = 0;
  off_t lastend_ = -1;
};

}  // namespace

void work(int in, int out, Window window, Remote& remote, const Guard& guard, const Take& take) {
  Worker(in, out, window, remote, guard, take).run();
}

}  // namespace tavu::drive
