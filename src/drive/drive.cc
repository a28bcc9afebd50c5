#include "drive/drive.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "drive/handover.h"
#include "drive/mounts.h"
#include "drive/server.h"
#include "platform/posix/base/file-posix.h"
#include "platform/posix/base/testhook.h"

extern char** environ;

namespace tavu::drive {

namespace {

// How long a mount may take to answer, and a server to end after its
// folder was unmounted (it may be closing files on a slow server).
constexpr int kMountWaitMs = 60000;
constexpr int kEndWaitMs = 30000;
// How long a forced disconnect waits for the server to end: one that does
// not answer its file server ends later, by its watchdog.
constexpr int kForceWaitMs = 2000;

// The descriptors open when the program started, beyond the standard three:
// the caller's, which a drive server must not keep (a script's lock file,
// the pipe of a command substitution).
std::vector<int> openfds() {
  std::vector<int> fds;
  DIR* d = opendir("/proc/self/fd");
  if (!d) return fds;
  while (struct dirent* e = readdir(d)) {
    char* end = nullptr;
    long fd = std::strtol(e->d_name, &end, 10);
    if (end != e->d_name && !*end && fd > STDERR_FILENO && fd != dirfd(d))
      fds.push_back(static_cast<int>(fd));
  }
  closedir(d);
  return fds;
}
const std::vector<int> kCallerFds = openfds();

void sleepms(int ms) {
  struct timespec ts = {ms / 1000, (ms % 1000) * 1000000L};
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

std::string findprogram(const char* name) {
  std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
  path += ":/usr/bin:/bin:/usr/sbin:/sbin";
  size_t pos = 0;
  while (pos <= path.size()) {
    size_t end = path.find(':', pos);
    if (end == std::string::npos) end = path.size();
    std::string dir = path.substr(pos, end - pos);
    pos = end + 1;
    if (dir.empty() || dir[0] != '/') continue;
    std::string full = dir + "/" + name;
    if (access(full.c_str(), X_OK) == 0) return full;
  }
  return {};
}

bool plaintext(const std::string& s) {
  for (unsigned char c : s)
    if (c < 0x20 || c == 0x7f) return false;
  return true;
}

bool emptyfolder(const std::string& path) {
  DIR* d = opendir(path.c_str());
  if (!d) return false;
  bool empty = true;
  while (struct dirent* e = readdir(d)) {
    const char* n = e->d_name;
    if (n[0] == '.' && (!n[1] || (n[1] == '.' && !n[2]))) continue;
    empty = false;
    break;
  }
  closedir(d);
  return empty;
}

std::string parentof(const std::string& path) {
  size_t cut = path.rfind('/');
  return cut == 0 || cut == std::string::npos ? "/" : path.substr(0, cut);
}

// Reads everything until end of file, for at most ms milliseconds.
std::string readwithin(int fd, int ms) {
  std::string text;
  int waited = 0;
  char buf[1024];
  while (waited < ms) {
    struct pollfd p = {fd, POLLIN, 0};
    int r = poll(&p, 1, 200);
    if (r < 0 && errno != EINTR) break;
    if (r <= 0) {
      waited += 200;
      continue;
    }
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  return text;
}

// The first non-empty line of a text.
std::string firstline(const std::string& text) {
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    if (end > pos) return text.substr(pos, end - pos);
    pos = end + 1;
  }
  return {};
}

void complain(const std::string& why) {
  std::fprintf(stderr, "tavu: cannot mount the drive's folder: %s\n", why.c_str());
}

// Runs a helper with standard error collected; its exit status or -1.
int runhelper(const std::vector<std::string>& argv, std::string* err) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return -1;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, fds[1], STDERR_FILENO);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  // Its messages untranslated, to be read here.
  static char kPlain[] = "LC_ALL=C";
  std::vector<char*> env;
  for (char** e = environ; e && *e; ++e)
    if (std::strncmp(*e, "LC_ALL=", 7) != 0) env.push_back(*e);
  env.push_back(kPlain);
  env.push_back(nullptr);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, args[0], &fa, nullptr, args.data(), env.data());
  posix_spawn_file_actions_destroy(&fa);
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    return -1;
  }
  *err = readwithin(fds[0], kEndWaitMs);
  close(fds[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// 0, EBUSY for a folder in use, or another errno.
int unmountfolder(const std::string& folder, bool lazy) {
  if (geteuid() == 0) {
    if (umount2(folder.c_str(), UMOUNT_NOFOLLOW | (lazy ? MNT_DETACH : 0)) == 0) return 0;
    if (errno != EPERM) return errno;
  }
  std::string helper = findprogram("fusermount3");
  if (helper.empty()) return ENOENT;
  std::string err;
  std::vector<std::string> argv{helper, "-u"};
  if (lazy) argv.push_back("-z");
  argv.push_back("--");
  argv.push_back(folder);
  int status = runhelper(argv, &err);
  if (status == 0) return 0;
  return err.find(std::strerror(EBUSY)) != std::string::npos ? EBUSY : EIO;
}

// The server is a fork of the run that made the connection: its command
// line, password and all, would stay readable in /proc/<pid>/cmdline. The
// argument strings are overwritten in place with a plain title.
void hidearguments() {
  posix::Fd fd(open("/proc/self/cmdline", O_RDONLY | O_CLOEXEC));
  std::string text;
  if (!fd.ok() || !posix::readall(fd.get(), &text)) return;
  char* args = program_invocation_name;
  if (!args || text.empty() || std::memcmp(args, text.data(), text.size()) != 0) return;
  std::memset(args, 0, text.size());
  static constexpr char kTitle[] = "tavu-drive";
  std::memcpy(args, kTitle, std::min(text.size() - 1, sizeof kTitle - 1));
}

void waitend(const Server& s, int ms) {
  for (int waited = 0; waited < ms && running(s.pid, s.start); waited += 20) sleepms(20);
}

}  // namespace

std::string fusemissing() {
  if (access("/dev/fuse", F_OK) != 0)
    return "/dev/fuse is missing (the fuse kernel module is not loaded)";
  if (geteuid() != 0 && findprogram("fusermount3").empty())
    return "fusermount3 is not installed (package fuse3)";
  return {};
}

int32_t needfuse() {
  static bool said = false;
  std::string missing = fusemissing();
  if (missing.empty()) return 0;
  if (!said) complain(missing);
  said = true;
  return kNoFuse;
}

int32_t claimfolder(char letter, Claim* out) {
  *out = Claim{};
  std::string dir = drivesdir();
  if (dir.empty() || !plaintext(dir)) return kBadFolder;
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  std::string folder = (dir == "/" ? "" : dir) + "/" + letter;
  struct stat st;
  if (lstat(folder.c_str(), &st) != 0) {
    if (errno != ENOENT) return kFolderInUse;
    for (size_t pos = 1; pos <= folder.size(); ++pos) {
      if (pos != folder.size() && folder[pos] != '/') continue;
      std::string part = folder.substr(0, pos);
      if (mkdir(part.c_str(), 0700) == 0) {
        out->made.push_back(part);
      } else if (errno != EEXIST) {
        unclaim(*out);
        *out = Claim{};
        return kBadFolder;
      }
    }
  }
  // One run at a time: another that holds the folder (it may be mounting
  // there now) keeps it, with whatever this run made for it.
  posix::Fd lock(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!lock.ok() || flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
    *out = Claim{};
    return kFolderInUse;
  }
  // Under the lock: still an empty folder of the user's, with nothing
  // mounted on it.
  struct stat up;
  if (fstat(lock.get(), &st) != 0 || st.st_uid != geteuid() ||
      stat(parentof(folder).c_str(), &up) != 0 || up.st_dev != st.st_dev ||
      !emptyfolder(folder)) {
    unclaim(*out);
    *out = Claim{};
    return kFolderInUse;
  }
  out->folder = folder;
  out->lock = std::move(lock);
  return 0;
}

void unclaim(const Claim& claim) {
  for (auto it = claim.made.rbegin(); it != claim.made.rend(); ++it) rmdir(it->c_str());
}

void keepsecret() { prctl(PR_SET_DUMPABLE, 0, 0, 0, 0); }

int32_t start(SMBCCTX* ctx, const std::string& root, const std::string& source, Claim& claim,
              const Credentials& creds, const std::string& rundir,
              Server* out) {
  const std::string& folder = claim.folder;
  int fds[2];
  int confirmfds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    complain(std::strerror(errno));
    return kNoFuse;
  }
  // A socket pair, so that telling a server that has ended raises no
  // SIGPIPE in the run.
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, confirmfds) != 0) {
    close(fds[0]);
    close(fds[1]);
    complain(std::strerror(errno));
    return kNoFuse;
  }
  std::fflush(stdout);
  std::fflush(stderr);
  pid_t pid = fork();
  if (pid < 0) {
    close(fds[0]);
    close(fds[1]);
    close(confirmfds[0]);
    close(confirmfds[1]);
    complain(std::strerror(errno));
    return kNoFuse;
  }
  if (pid == 0) {
    close(fds[0]);
    close(claim.lock.get());  // the claim is the connecting run's
    close(confirmfds[1]);
    for (int fd : kCallerFds) close(fd);
    keepsecret();
    prctl(PR_SET_NAME, "tavu-drive", 0, 0, 0);
    hidearguments();
    setsid();
    if (chdir("/") != 0) _exit(1);
    int null = open("/dev/null", O_RDWR);
    if (null >= 0) {
      dup2(null, STDIN_FILENO);
      dup2(null, STDOUT_FILENO);
    }
    dup2(fds[1], STDERR_FILENO);
    if (null > STDERR_FILENO) close(null);
    serve(ctx, root, source, folder, creds, rundir, fds[1], confirmfds[0]);
  }
  close(fds[1]);
  close(confirmfds[0]);
  claim.commit.reset(confirmfds[1]);
  posix::killpoint("mount");
  std::string said = readwithin(fds[0], kMountWaitMs);
  close(fds[0]);

  bool ready =
      said.size() >= std::strlen(kReadyMark) &&
      said.compare(said.size() - std::strlen(kReadyMark), std::string::npos, kReadyMark) == 0;
  std::string why;
  if (ready) {
    // Mounted, as the mount table says (asked there rather than through the
    // folder: its first request would wait for the server to start serving
    // and for a round trip to the file server, and the connect with them).
    if (!mounted(folder)) why = "the folder was not mounted";
  } else {
    why = firstline(said);
    if (why.empty()) why = "the drive server ended";
  }
  if (!why.empty()) {
    kill(pid, SIGKILL);
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    if (mounted(folder)) unmountfolder(folder, true);
    complain(why);
    return kNoFuse;
  }
  out->folder = folder;
  out->pid = pid;
  out->start = processstart(pid);
  posix::killpoint("mounted");
  return 0;
}

bool alive(const Server& server) {
  return running(server.pid, server.start) && mounted(server.folder);
}

bool usable(const Server& server, const std::string& rundir) {
  return alive(server) && !readrefused(statefile(rundir, server.pid));
}

bool renew(const Server& server, const std::string& rundir, const Credentials& creds) {
  return running(server.pid, server.start) && handover(socketfile(rundir, server.pid), creds);
}

void forget(const Server& server, const std::string& rundir) {
  if (server.pid <= 0 || running(server.pid, server.start)) return;
  unlink(statefile(rundir, server.pid).c_str());
  unlink(socketfile(rundir, server.pid).c_str());
}

int32_t stop(const Server& s, bool force) {
  bool live = running(s.pid, s.start);
  if (mounted(s.folder)) {
    int err = unmountfolder(s.folder, !live);
    if (err != 0 && mounted(s.folder)) {
      if (!force) return err == EBUSY ? kOpenFiles : kInUse;
      unmountfolder(s.folder, true);
      if (mounted(s.folder)) return kInUse;  // the entry stays with its mount
      if (live) kill(s.pid, SIGTERM);
    }
  } else if (live) {
    kill(s.pid, SIGTERM);
  }
  if (running(s.pid, s.start)) waitend(s, force ? kForceWaitMs : kEndWaitMs);
  if (force && running(s.pid, s.start)) kill(s.pid, SIGTERM);
  rmdir(s.folder.c_str());
  return 0;
}

int detachfolder(const std::string& folder) { return unmountfolder(folder, true); }

}  // namespace tavu::drive
