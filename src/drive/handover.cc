/*
 * Builds the paths of a drive server's state file and credentials socket, writes and reads the
 * state file, and passes credentials over that socket. A run calls handover, which connects, sends
 * one encoded set, half-closes its side and waits for "ok\n". On the server a Listener binds the
 * socket and runs loop on its own thread; loop accepts clients one at a time, and serveone checks
 * the peer's user, reads until the peer half-closes, decodes, calls take and answers. The
 * destructor stops the thread by writing to the wake pipe before it closes the sockets and unlinks
 * the socket file.
 */
#include "drive/handover.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/posix/base/file-posix.h"
#include "text/text.h"

namespace tavu::drive {

namespace {

constexpr int kWaitMs = 5000;
constexpr size_t kMessageMax = 2048;
constexpr char kTaken[] = "ok\n";

// The path must fit in sun_path with its terminating NUL, so a path as long as sun_path or longer
// is refused rather than cut short.
bool address(const std::string& path, sockaddr_un* addr) {
  *addr = {};
  addr->sun_family = AF_UNIX;
  if (path.size() >= sizeof addr->sun_path) return false;
  std::memcpy(addr->sun_path, path.c_str(), path.size() + 1);
  return true;
}

// Reads until the other side ends its writing, for at most kWaitMs, at
// most max bytes.
bool readwithin(int fd, std::string* out, size_t max) {
  char buf[512];
  // Only idle polls count toward kWaitMs, 100 ms each, so a peer that keeps sending is read until
  // it ends or max is passed.
  for (int waited = 0; waited < kWaitMs;) {
    struct pollfd p = {fd, POLLIN, 0};
    int r = poll(&p, 1, 100);
    if (r < 0 && errno != EINTR) return false;
    if (r <= 0) {
      waited += 100;
      continue;
    }
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    // Only end of input (n == 0) counts as success; the stack buffer is wiped on every return
    // because it may have held a password.
    if (n <= 0) {
      memclear(buf, sizeof buf);
      return n == 0;
    }
    out->append(buf, static_cast<size_t>(n));
    // Going past max gives false, so an oversized message is never decoded.
    if (out->size() > max) break;
  }
  memclear(buf, sizeof buf);
  return false;
}

}  // namespace

// For example, rundir "/run/user/1000" and pid 4242 give "/run/user/1000/drive-4242.state".
std::string statefile(const std::string& rundir, pid_t pid) {
  return rundir + "/drive-" + std::to_string(pid) + ".state";
}

std::string socketfile(const std::string& rundir, pid_t pid) {
  return rundir + "/drive-" + std::to_string(pid) + ".sock";
}

bool writestate(const std::string& file, bool refused) {
  size_t cut = file.rfind('/');
  // A name with no folder part is refused; for "/x" the folder opened is "/".
  if (cut == std::string::npos) return false;
  posix::Fd dir(open(file.substr(0, cut + 1).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir.ok()) return false;
  std::string name = file.substr(cut + 1);
  posix::Replacement r;
  r.data = refused ? "refused\n" : "ok\n";
  r.how = posix::TempFile::unnamed;
  return posix::replacefile(dir.get(), name, name + ".new", r);
}

bool readrefused(const std::string& file) {
  // O_NOFOLLOW refuses a symbolic link, and O_NONBLOCK keeps a FIFO at that path from blocking the
  // open; a missing file reads as not refused.
  posix::Fd fd(open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  std::string text;
  return fd.ok() && posix::readall(fd.get(), &text, 64) && text == "refused\n";
}

bool handover(const std::string& socket, const Credentials& c) {
  sockaddr_un addr;
  if (!address(socket, &addr)) return false;
  posix::Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.ok() || connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
    return false;
  std::string message = encodecredentials(c);
  bool sent = posix::writeall(fd.get(), message);
  memclear(message.data(), message.size());
  // The half-close marks the end of the message: the listener reads until end of input.
  if (!sent || shutdown(fd.get(), SHUT_WR) != 0) return false;
  std::string answer;
  // The limit of sizeof kTaken (4) leaves room for "ok\n", and any longer answer fails.
  return readwithin(fd.get(), &answer, sizeof kTaken) && answer == kTaken;
}

Listener::Listener(std::string socket, Take take) : path_(std::move(socket)), take_(std::move(take)) {
  sockaddr_un addr;
  if (!address(path_, &addr)) return;
  posix::Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  // A file left at the path would make bind fail.
  unlink(path_.c_str());
  if (!fd.ok() || bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return;
  if (chmod(path_.c_str(), 0600) != 0 || listen(fd.get(), 4) != 0 ||
      pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) {
    unlink(path_.c_str());
    return;
  }
  fd_ = fd.release();
  // The thread takes no signals: they belong to the main thread.
  sigset_t all, old;
  // The new thread inherits the full mask, and the caller's mask is put back right after.
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, &old);
  thread_ = std::thread([this] { loop(); });
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

Listener::~Listener() {
  if (fd_ < 0) return;
  if (write(wake_[1], "x", 1) < 0) {
  }
  thread_.join();
  close(fd_);
  close(wake_[0]);
  close(wake_[1]);
  unlink(path_.c_str());
}

void Listener::loop() {
  for (;;) {
    struct pollfd p[2] = {{wake_[0], POLLIN, 0}, {fd_, POLLIN, 0}};
    if (poll(p, 2, -1) < 0 && errno != EINTR) return;
    // Any event on the wake pipe, including a hang-up, ends the loop.
    if (p[0].revents) return;
    if (!(p[1].revents & POLLIN)) continue;
    int client = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    // The listening socket is non-blocking, so a client that went away before accept just sends
    // the loop back to poll.
    if (client < 0) continue;
    serveone(client);
    close(client);
  }
}

// Only the drive's own user may change its credentials.
void Listener::serveone(int client) {
  struct ucred peer = {};
  socklen_t len = sizeof peer;
  if (getsockopt(client, SOL_SOCKET, SO_PEERCRED, &peer, &len) != 0 || peer.uid != geteuid())
    return;
  std::string message;
  // A read appends at most 512 bytes to at most kMessageMax, so the text stays within this
  // reservation and is never copied elsewhere before it is wiped.
  message.reserve(kMessageMax + 512);  // never moved: wiped where it is
  Credentials c;
  bool ok = readwithin(client, &message, kMessageMax) && decodecredentials(message, &c);
  memclear(message.data(), message.size());
  if (!ok) return;
  take_(c);
  // "ok\n" is sent only after take returns; a message that fails to decode gets no answer, only
  // the close.
  posix::writeall(client, kTaken);
}

}  // namespace tavu::drive
