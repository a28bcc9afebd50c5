#include "support/domain.h"

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>

#include "support/smbd.h"

namespace tavu::test {

namespace {

std::string netnsof(const std::string& pid) {
  char link[64] = {};
  ssize_t n = readlink(("/proc/" + pid + "/ns/net").c_str(), link, sizeof link - 1);
  return n > 0 ? std::string(link, static_cast<size_t>(n)) : std::string();
}

// Ends every process whose network namespace is this process's own, but
// this one: what is left of the domain when its holder goes.
void endnamespace() {
  const std::string self = std::to_string(getpid());
  const std::string ns = netnsof(self);
  for (int round = 0; round < 20; ++round) {
    bool found = false;
    DIR* proc = opendir("/proc");
    if (!proc) return;
    while (dirent* e = readdir(proc)) {
      std::string pid = e->d_name;
      if (pid.find_first_not_of("0123456789") != std::string::npos || pid == self) continue;
      if (netnsof(pid) != ns) continue;
      kill(std::stoi(pid), SIGKILL);
      found = true;
    }
    closedir(proc);
    if (!found) return;
    struct timespec ts = {0, 50 * 1000 * 1000};
    nanosleep(&ts, nullptr);
  }
}

// The holder: a child in a new network and mount namespace (mounts made
// there stay there) that waits for its parent to close the pipe, then ends
// everything inside.
[[noreturn]] void holder(int ready, int alive) {
  setsid();
  char ok = 0;
  if (unshare(CLONE_NEWNET | CLONE_NEWNS) == 0 &&
      mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0)
    ok = 1;
  (void)!write(ready, &ok, 1);
  close(ready);
  char byte;
  while (read(alive, &byte, 1) != 0) {
  }
  endnamespace();
  _exit(0);
}

int nsfd(pid_t pid, const char* kind) {
  std::string path = (pid ? "/proc/" + std::to_string(pid) : std::string("/proc/self")) + "/ns/" + kind;
  return open(path.c_str(), O_RDONLY | O_CLOEXEC);
}

const char* kScript = TAVU_TEST_SUPPORT_DIR "/domain.sh";

}  // namespace

Domain::Domain() {
  auto start = std::chrono::steady_clock::now();
  if (up()) {
    startseconds_ = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  } else if (whynot_.empty()) {
    whynot_ = "the domain did not come up";
  }
}

bool Domain::up() {
  if (geteuid() != 0) {
    whynot_ = "the domain controller needs root (namespaces, port 445)";
    return false;
  }
  for (const char* tool : {"/usr/sbin/samba", "/usr/bin/samba-tool", "/usr/sbin/smbd", "/usr/bin/kinit",
                           "/usr/sbin/ip"}) {
    if (access(tool, X_OK) != 0 && access(tool + 4, X_OK) != 0) {
      whynot_ = std::string(tool) + " is not installed (packages samba-ad-dc, krb5-user, iproute2)";
      return false;
    }
  }
  if (access("/usr/share/samba/setup", R_OK) != 0) {
    whynot_ = "samba-ad-provision is not installed";
    return false;
  }
  char cwd[PATH_MAX];
  if (getcwd(cwd, sizeof cwd)) cwd_ = cwd;

  int ready[2], alive[2];
  if (pipe2(ready, O_CLOEXEC) != 0 || pipe2(alive, O_CLOEXEC) != 0) {
    whynot_ = "pipe failed";
    return false;
  }
  holder_ = fork();
  if (holder_ == 0) {
    close(ready[0]);
    close(alive[1]);
    holder(ready[1], alive[0]);
  }
  close(ready[1]);
  close(alive[0]);
  alive_ = alive[1];
  char ok = 0;
  bool made = holder_ > 0 && read(ready[0], &ok, 1) == 1 && ok == 1;
  close(ready[0]);
  if (!made) {
    whynot_ = "no private network and mount namespace (unshare failed)";
    return false;
  }
  nsnet_ = nsfd(holder_, "net");
  nsmnt_ = nsfd(holder_, "mnt");
  ownnet_ = nsfd(0, "net");
  ownmnt_ = nsfd(0, "mnt");
  if (!enter()) return false;
  RunResult r = run({"bash", kScript, dir_.path()}, {.timeout_seconds = 120});
  leave();
  if (r.status != 0) {
    whynot_ = "domain.sh failed (" + std::to_string(r.status) + "): " + r.out + r.err;
    return false;
  }
  return true;
}

Domain::~Domain() {
  if (alive_ >= 0) close(alive_);
  if (holder_ > 0) waitpid(holder_, nullptr, 0);
  for (int fd : {nsnet_, nsmnt_, ownnet_, ownmnt_})
    if (fd >= 0) close(fd);
}

bool Domain::enter() {
  if (setns(nsnet_, CLONE_NEWNET) != 0 || setns(nsmnt_, CLONE_NEWNS) != 0) {
    whynot_ = std::string("can't enter the domain's namespace: ") + strerror(errno);
    leave();
    return false;
  }
  if (!cwd_.empty()) (void)!chdir(cwd_.c_str());
  return true;
}

void Domain::leave() {
  setns(ownnet_, CLONE_NEWNET);
  setns(ownmnt_, CLONE_NEWNS);
  if (!cwd_.empty()) (void)!chdir(cwd_.c_str());
}

RunResult Domain::tool(const std::vector<std::string>& args) const {
  std::vector<std::string> argv{"/usr/bin/python3", "/usr/bin/samba-tool"};
  argv.insert(argv.end(), args.begin(), args.end());
  argv.insert(argv.end(), {"-s", dir_.file("dc/etc/smb.conf")});
  return run(argv, {.env = {{"KRB5_CONFIG", krb5conf()}}});
}

void Domain::dropclients() const {
  // The clients inside the namespace reach the DC from its own address.
  run({"smbcontrol", "-s", dir_.file("dc/etc/smb.conf"), "smbd", "kill-client-ip", "127.0.0.21"});
}

Domain& domain() {
  static const std::unique_ptr<Domain> shared = std::make_unique<Domain>();
  return *shared;
}

void DomainTest::SetUpTestSuite() {
  if (domain().running()) domain().enter();
}

void DomainTest::TearDownTestSuite() {
  if (domain().running()) domain().leave();
}

void DomainTest::SetUp() {
  if (!domain().running()) {
    if (std::getenv("CI")) FAIL() << domain().whynot();
    GTEST_SKIP() << domain().whynot();
  }
  exe = installtavu(dir.path());
  options = isolatedrun(dir, 445);
  options.env["KRB5CCNAME"] = "FILE:" + ccache();
  options.env["KRB5_CONFIG"] = domain().krb5conf();
  dcstart_ = domain().dclog().size();
  fs2start_ = domain().fs2log().size();
}

void DomainTest::TearDown() { unmountunder(dir.path()); }

RunResult DomainTest::tavu(const std::vector<std::string>& args) {
  std::vector<std::string> argv{exe};
  argv.insert(argv.end(), args.begin(), args.end());
  return run(argv, options);
}

RunResult DomainTest::kinit(const DomainUser& user, const std::string& lifetime) {
  std::vector<std::string> argv{"kinit"};
  if (!lifetime.empty()) argv.insert(argv.end(), {"-l", lifetime});
  argv.push_back(std::string(user.name) + "@TAVU.TEST");
  RunOptions o = options;
  o.input = user.password() + "\n";
  return run(argv, o);
}

std::string DomainTest::dclog() const {
  std::string log = domain().dclog();
  return log.size() > dcstart_ ? log.substr(dcstart_) : std::string();
}

std::string DomainTest::fs2log() const {
  std::string log = domain().fs2log();
  return log.size() > fs2start_ ? log.substr(fs2start_) : std::string();
}

size_t DomainTest::lines(const std::string& log, const std::vector<std::string>& texts) {
  std::istringstream lines(log);
  size_t count = 0;
  for (std::string line; std::getline(lines, line);) {
    bool all = true;
    for (const std::string& t : texts) all = all && line.find(t) != std::string::npos;
    count += all ? 1 : 0;
  }
  return count;
}

}  // namespace tavu::test
