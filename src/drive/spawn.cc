#include "drive/spawn.h"

#include <dirent.h>
#include <malloc.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <vector>

#include "drive/smblink.h"
#include "drive/smbremote.h"
#include "drive/watchdog.h"
#include "drive/worker.h"
#include "platform/posix/base/ticket-posix.h"

namespace tavu::drive {

namespace {

constexpr int kWorkerMapAbove = 8 << 20;

// What the drive's processes share: the refused-logon count, and the turn
// to log on.
struct Shared {
  std::atomic<int> refusals{0};
  pthread_mutex_t logon;
};

std::shared_ptr<Shared> makeshared() {
  void* p = mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS,
                 -1, 0);
  if (p == MAP_FAILED) return nullptr;
  auto* s = new (p) Shared;
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
  pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
  pthread_mutex_init(&s->logon, &attr);
  pthread_mutexattr_destroy(&attr);
  return std::shared_ptr<Shared>(s, [](Shared* x) { munmap(x, sizeof(Shared)); });
}

// A call made while the worker has no connection logs on: one worker at a
// time, so that a refusal is counted before the next worker tries.
class LogonTurn {
 public:
  LogonTurn(pthread_mutex_t* m, bool needed) : m_(needed ? m : nullptr) {
    if (m_ && pthread_mutex_lock(m_) == EOWNERDEAD) pthread_mutex_consistent(m_);
  }
  ~LogonTurn() {
    if (m_) pthread_mutex_unlock(m_);
  }
  LogonTurn(const LogonTurn&) = delete;
  LogonTurn& operator=(const LogonTurn&) = delete;

 private:
  pthread_mutex_t* m_;
};

// The descriptors open in this process.
std::vector<int> openfds() {
  std::vector<int> fds;
  DIR* d = opendir("/proc/self/fd");
  if (!d) return fds;
  int self = dirfd(d);
  while (struct dirent* e = readdir(d)) {
    char* end = nullptr;
    long fd = std::strtol(e->d_name, &end, 10);
    if (end != e->d_name && !*end && fd != self) fds.push_back(static_cast<int>(fd));
  }
  closedir(d);
  return fds;
}

bool netsocket(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode)) return false;
  int domain = 0;
  socklen_t len = sizeof domain;
  return getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &domain, &len) == 0 &&
         (domain == AF_INET || domain == AF_INET6);
}

// Every descriptor above standard error but in and out (and, with
// keepnet, the network's sockets) is closed.
void keeponly(int in, int out, bool keepnet) {
  for (int fd : openfds())
    if (fd > STDERR_FILENO && fd != in && fd != out && !(keepnet && netsocket(fd))) close(fd);
}

struct Worker {
  SMBCCTX* ctx;
  bool connected;  // ctx holds the connect's connection
  std::string root;
  const Credentials& creds;
  Shared& shared;
  const Gate::Report& report;
};

[[noreturn]] void serveworker(const Worker& w, int in, int out, Window window) {
  if (!w.ctx) _exit(1);
  smbc_setTimeout(w.ctx, kSmbTimeoutMs);
  bool cut = false;
  {
    SmbLink link(w.ctx, w.creds, posix::ticketcache(), w.connected);
    Gate gate(w.report, &w.shared.refusals);
    std::unique_ptr<Remote> remote = smbremote(w.ctx, w.root);
    Watchdog dog;
    auto session = std::make_unique<Session>(*remote, link, gate, [&dog] { return dog.cuts(); });
    Guard guard = [&](const std::function<int64_t()>& fn) {
      LogonTurn turn(&w.shared.logon, !link.connected());
      Watchdog::Request request(dog);
      int64_t r = fn();
      return request.cut() && r < 0 ? -ETIMEDOUT : r;
    };
    Take take = [&link](const std::string& message) {
      Credentials c;
      if (decodecredentials(message, &c)) link.give(c);
    };
    work(in, out, window, *session, guard, take);
    // Files closed and the logon ended under the watchdog's eye: a server
    // that does not answer holds the end up for one deadline.
    Watchdog::Request request(dog);
    session.reset();
    remote.reset();
    cut = request.cut();
  }
  if (!cut) smbc_free_context(w.ctx, 1);  // logs off
  _exit(0);
}

}  // namespace

SMBCCTX* samesettings(SMBCCTX* from) {
  SMBCCTX* c = smbc_new_context();
  if (!c) return nullptr;
  smbc_setDebug(c, 0);
  smbc_setOptionNoAutoAnonymousLogin(c, smbc_getOptionNoAutoAnonymousLogin(from));
  smbc_setPort(c, smbc_getPort(from));
  if (!smbc_init_context(c)) {
    smbc_free_context(c, 0);
    return nullptr;
  }
  return c;
}

Spawn forkworkers(SMBCCTX* ctx, const std::string& root, const Credentials& creds,
                  Gate::Report report) {
  auto handedover = std::make_shared<bool>(false);
  std::shared_ptr<Shared> shared = makeshared();
  return [ctx, root, creds, report, handedover, shared](size_t lane, int in, int out, Window window) -> pid_t {
    if (!shared) {
      close(in);
      close(out);
      return -1;
    }
    const bool takeover = lane == 0 && !*handedover;
    pid_t pid = fork();
    if (pid == 0) {
      signal(SIGPIPE, SIG_DFL);
      signal(SIGTERM, SIG_DFL);
      signal(SIGINT, SIG_DFL);
      signal(SIGHUP, SIG_DFL);
      keeponly(in, out, takeover);
      // libsmbclient takes a buffer for each read's answer (as large as the
      // piece): from the heap, the next read finds it again, where a
      // mapping apart would cost a page fault for every 4 KiB. Nor is the
      // heap's top handed back while it is this small: freed and taken
      // again for the next read, it would be faulted in anew each time.
      mallopt(M_MMAP_THRESHOLD, kWorkerMapAbove);
      mallopt(M_TRIM_THRESHOLD, kWorkerMapAbove);
      Worker w{takeover ? ctx : samesettings(ctx), takeover, root, creds, *shared, report};
      serveworker(w, in, out, window);
    }
    close(in);
    close(out);
    if (pid > 0 && takeover) {
      // The connection is the worker's now.
      *handedover = true;
      for (int fd : openfds())
        if (netsocket(fd)) close(fd);
    }
    return pid < 0 ? -1 : pid;
  };
}

}  // namespace tavu::drive
