#include "drive/spawn.h"

#include <dirent.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <vector>

#include "drive/smbremote.h"
#include "drive/watchdog.h"
#include "drive/worker.h"

namespace tavu::drive {

namespace {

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

void relayauth(SMBCCTX* c, const char* server, const char* share, char* workgroup,
               int workgrouplen, char* user, int userlen, char* password, int passwordlen) {
  auto* from = static_cast<SMBCCTX*>(smbc_getOptionUserData(c));
  smbc_getFunctionAuthDataWithContext(from)(from, server, share, workgroup, workgrouplen, user,
                                            userlen, password, passwordlen);
}

[[noreturn]] void serveworker(SMBCCTX* ctx, const std::string& root, int in, int out) {
  if (!ctx) _exit(1);
  smbc_setTimeout(ctx, kSmbTimeoutMs);
  {
    Watchdog dog;
    std::unique_ptr<Remote> remote = smbremote(ctx, root);
    Guard guard = [&dog](const std::function<int64_t()>& fn) {
      Watchdog::Request request(dog);
      int64_t r = fn();
      return request.cut() && r < 0 ? -ETIMEDOUT : r;
    };
    work(in, out, *remote, guard);
    Watchdog::Request request(dog);
    remote.reset();  // closes its files on the server
  }
  smbc_free_context(ctx, 1);  // logs off
  _exit(0);
}

}  // namespace

SMBCCTX* samelogon(SMBCCTX* from) {
  SMBCCTX* c = smbc_new_context();
  if (!c) return nullptr;
  smbc_setDebug(c, 0);
  smbc_setOptionDebugToStderr(c, 1);
  smbc_setOptionUserData(c, from);
  smbc_setFunctionAuthDataWithContext(c, relayauth);
  smbc_setOptionNoAutoAnonymousLogin(c, smbc_getOptionNoAutoAnonymousLogin(from));
  smbc_setPort(c, smbc_getPort(from));
  smbc_setOptionUseKerberos(c, smbc_getOptionUseKerberos(from));
  smbc_setOptionFallbackAfterKerberos(c, smbc_getOptionFallbackAfterKerberos(from));
  smbc_setOptionUseCCache(c, smbc_getOptionUseCCache(from));
  if (!smbc_init_context(c)) {
    smbc_free_context(c, 0);
    return nullptr;
  }
  return c;
}

Spawn forkworkers(SMBCCTX* ctx, const std::string& root) {
  auto handedover = std::make_shared<bool>(false);
  return [ctx, root, handedover](size_t lane, int in, int out) -> pid_t {
    const bool takeover = lane == 0 && !*handedover;
    pid_t pid = fork();
    if (pid == 0) {
      signal(SIGPIPE, SIG_DFL);
      signal(SIGTERM, SIG_DFL);
      signal(SIGINT, SIG_DFL);
      signal(SIGHUP, SIG_DFL);
      keeponly(in, out, takeover);
      serveworker(takeover ? ctx : samelogon(ctx), root, in, out);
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
