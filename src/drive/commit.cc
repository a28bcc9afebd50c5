// The commit step (see commit.h).
#include "drive/commit.h"

#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "drive/drive.h"
#include "platform/posix/base/conntable-posix.h"
#include "platform/posix/base/file-posix.h"

namespace tavu::drive {

namespace {

// The byte, or 0 at the pipe's end (or on an error).
char readconfirm(int fd) {
  char c = 0;
  ssize_t n;
  do {
    n = ::read(fd, &c, 1);
  } while (n < 0 && errno == EINTR);
  return n == 1 ? c : 0;
}

}  // namespace

void confirm(Claim& claim) {
  if (!claim.commit.ok()) return;
  // A server that has ended meanwhile is no failure of the connect: its
  // drive shows as unavailable, as for any server that ends.
  ssize_t n;
  do {
    n = ::send(claim.commit.get(), &kConfirmByte, 1, MSG_NOSIGNAL);
  } while (n < 0 && errno == EINTR);
  claim.commit.close();
}

bool recorded(const std::string& folder, pid_t pid) {
  conntable::Entries session;
  if (conntable::loadtable(conntable::Table::session, &session) != 0) return false;
  for (const conntable::ConnEntry& e : session)
    if (e.mount.folder == folder && e.mount.pid == pid) return true;
  return false;
}

void awaitconfirm(int fd, const std::string& folder, std::atomic<bool>* abandoned) {
  // The thread takes no signals: they are the serving thread's, whose
  // reads they must interrupt (a SIGTERM taken here would not end its loop).
  sigset_t all;
  sigset_t old;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, &old);
  std::thread([fd, folder, abandoned] {
    bool keep = readconfirm(fd) == kConfirmByte || recorded(folder, ::getpid());
    ::close(fd);
    if (keep) return;
    abandoned->store(true);
    detachfolder(folder);
    ::rmdir(folder.c_str());
  }).detach();
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

}  // namespace tavu::drive
