#include "drive/watchdog.h"

#include <dirent.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>

#include <cstdlib>

namespace tavu::drive {

namespace {

int64_t nowms() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

}  // namespace

void cutsockets() {
  DIR* d = opendir("/proc/self/fd");
  if (!d) return;
  int self = dirfd(d);
  while (struct dirent* e = readdir(d)) {
    char* end = nullptr;
    long fd = std::strtol(e->d_name, &end, 10);
    if (end == e->d_name || *end || fd == self) continue;
    struct stat st;
    if (fstat(static_cast<int>(fd), &st) == 0 && S_ISSOCK(st.st_mode))
      shutdown(static_cast<int>(fd), SHUT_RDWR);
  }
  closedir(d);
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
  dog_.since_ = nowms();
  if (dog_.idle_) dog_.wake_.notify_one();
}

Watchdog::Request::~Request() {
  std::lock_guard<std::mutex> g(dog_.lock_);
  dog_.since_ = 0;
}

// Sleeps while no request is in progress, and otherwise until the deadline
// of the one in progress: an idle server never wakes.
void Watchdog::watch() {
  std::unique_lock<std::mutex> g(lock_);
  while (!stopping_) {
    if (since_ == 0) {
      idle_ = true;
      wake_.wait(g, [this] { return stopping_ || since_ != 0; });
      idle_ = false;
      continue;
    }
    int64_t now = nowms();
    int64_t due = since_ + kDeadlineMs;
    if (now < due) {
      wake_.wait_for(g, std::chrono::milliseconds(due - now));
      continue;
    }
    // Counted first: the request wakes up as soon as its socket is cut and
    // must find the cut counted.
    ++cuts_;
    cutsockets();
    since_ = now;  // and again after another deadline
  }
}

}  // namespace tavu::drive
