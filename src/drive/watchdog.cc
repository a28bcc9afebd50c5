#include "drive/watchdog.h"

#include <dirent.h>
#include <netinet/in.h>
#include <linux/tcp.h>  // tcp_info with its byte counts
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <cstdlib>

#include "drive/clock.h"

namespace tavu::drive {

namespace {

bool tcp(int fd) {
  struct stat st;
  int domain = 0, type = 0;
  socklen_t len = sizeof domain;
  if (fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode) ||
      getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &domain, &len) != 0)
    return false;
  len = sizeof type;
  return (domain == AF_INET || domain == AF_INET6) &&
         getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &len) == 0 && type == SOCK_STREAM;
}

// Calls fn with every TCP socket the process holds.
template <typename Fn>
void eachtcp(Fn fn) {
  DIR* d = opendir("/proc/self/fd");
  if (!d) return;
  int self = dirfd(d);
  while (struct dirent* e = readdir(d)) {
    char* end = nullptr;
    long fd = std::strtol(e->d_name, &end, 10);
    if (end == e->d_name || *end || fd == self) continue;
    if (tcp(static_cast<int>(fd))) fn(static_cast<int>(fd));
  }
  closedir(d);
}

}  // namespace

void cutsockets() {
  eachtcp([](int fd) { shutdown(fd, SHUT_RDWR); });
}

uint64_t tcpprogress() {
  uint64_t moved = 0;
  eachtcp([&](int fd) {
    struct tcp_info info = {};
    socklen_t len = sizeof info;
    if (getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &len) == 0)
      moved += info.tcpi_bytes_received + info.tcpi_bytes_acked;
  });
  return moved;
}

// The thread takes no signals: they belong to the main thread, whose reads
// they interrupt.
Watchdog::Watchdog() {
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, &old);
  thread_ = std::thread([this] { watch(); });
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

Watchdog::~Watchdog() {
  {
    std::lock_guard<std::mutex> g(lock_);
    stopping_ = true;
    wake_.notify_all();
  }
  thread_.join();
}

Watchdog::Request::Request(Watchdog& dog) : dog_(dog), cutsbefore_(dog.cuts_.load()) {
  std::lock_guard<std::mutex> g(dog_.lock_);
  dog_.since_ = monotonicms();
  ++dog_.requests_;
  if (dog_.idle_) dog_.wake_.notify_one();
}

Watchdog::Request::~Request() {
  std::lock_guard<std::mutex> g(dog_.lock_);
  dog_.since_ = 0;
}

// Sleeps while no request is in progress, and otherwise until the next look
// at the request in progress: an idle server never wakes.
void Watchdog::watch() {
  std::unique_lock<std::mutex> g(lock_);
  uint64_t request = 0;   // the request watched
  uint64_t seen = 0;      // bytes moved at the last look
  bool looked = false;    // whether this request was looked at yet
  int64_t moved = 0;      // when bytes last moved for it
  while (!stopping_) {
    if (since_ == 0) {
      idle_ = true;
      wake_.wait(g, [this] { return stopping_ || since_ != 0; });
      idle_ = false;
      continue;
    }
    if (request != requests_) {
      request = requests_;
      looked = false;
      moved = since_;
    }
    int64_t now = monotonicms();
    if (now < since_ + kSampleMs) {
      wake_.wait_for(g, std::chrono::milliseconds(since_ + kSampleMs - now));
      continue;
    }
    uint64_t bytes = tcpprogress();
    if (looked && bytes != seen) moved = now;
    seen = bytes;
    looked = true;
    if (now - moved >= kDeadlineMs) {
      // Counted first: the request wakes up as soon as its socket is cut
      // and must find the cut counted.
      ++cuts_;
      cutsockets();
      moved = now;  // and again after another deadline
    }
    wake_.wait_for(g, std::chrono::milliseconds(kSampleMs));
  }
}

}  // namespace tavu::drive
