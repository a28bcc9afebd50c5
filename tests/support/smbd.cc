#include "support/smbd.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "support/procfs.h"

namespace tavu::test {

namespace {

constexpr SmbAccount kAccounts[] = {kAlice, kBob, kCarol, kDave};

std::string unixname(const SmbAccount& a) { return std::string("tavutest_") + a.name; }

// The first of the usual places that holds an executable of that name.
std::string findtool(const char* name) {
  for (const char* dir : {"/usr/sbin/", "/usr/bin/", "/sbin/", "/bin/", "/usr/local/sbin/"}) {
    std::string path = std::string(dir) + name;
    if (access(path.c_str(), X_OK) == 0) return path;
  }
  return {};
}

bool connects(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in addr = {};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  close(fd);
  return ok;
}

void sleepms(int ms) {
  struct timespec ts = {ms / 1000, (ms % 1000) * 1000000L};
  nanosleep(&ts, nullptr);
}

std::string tail(const std::string& text, size_t n) {
  return text.size() <= n ? text : text.substr(text.size() - n);
}

}  // namespace

int freeport() {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  sockaddr_in addr = {};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  int port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
    port = ntohs(addr.sin_port);
  close(fd);
  return port;
}

Smbd::Smbd() {
  if (!prepare()) return;
  // The port is free when chosen; another process may take it before smbd
  // binds it, so a server that dies at once gets another port.
  for (int attempt = 0; attempt < 3 && !running(); ++attempt) {
    whynot_.clear();
    start();
  }
}

Smbd::Smbd(int port) : wantport_(port) {
  if (prepare()) start();
}

Smbd::~Smbd() { stop(); }

// Folders, configuration, system accounts and the password database.
bool Smbd::prepare() {
  if (geteuid() != 0) {
    whynot_ = "smbd needs root to serve the test users";
    return false;
  }
  if (findtool("smbd").empty() || findtool("smbpasswd").empty() || findtool("pdbedit").empty()) {
    whynot_ = "smbd, smbpasswd or pdbedit is not installed (package samba)";
    return false;
  }
  namespace fs = std::filesystem;
  std::error_code ec;
  const std::string& root = dir_.path();
  for (const char* sub : {"private", "lock", "state", "cache", "pid", "ncalrpc", "log",
                          "usershares", "share", "share/folder", "other", "private-share", "readonly"})
    fs::create_directories(dir_.file(sub), ec);
  writefile(dir_.file("share/file.txt"), "hello\n");
  writefile(dir_.file("readonly/file.txt"), "kept\n");
  // smbd reaches the shares as the users' own accounts.
  chmod(root.c_str(), 0755);
  for (const char* shared : {"share", "share/folder", "other", "private-share", "readonly"})
    chmod(dir_.file(shared).c_str(), 0777);

  std::string usermap;
  for (const SmbAccount& a : kAccounts) {
    std::string name = unixname(a);
    if (!getpwnam(name.c_str())) {
      RunResult r = run({findtool("useradd"), "-M", "-s", "/usr/sbin/nologin", name});
      if (r.status != 0 && !getpwnam(name.c_str())) {
        whynot_ = "useradd " + name + " failed: " + r.err;
        return false;
      }
    }
    usermap += name + " = " + a.name + "\n";
  }
  writefile(dir_.file("users.map"), usermap);
  return true;
}

bool Smbd::start() {
  port_ = wantport_ ? wantport_ : freeport();
  if (port_ == 0) {
    whynot_ = "no free port on 127.0.0.1";
    return false;
  }
  const std::string conf = dir_.file("smb.conf");
  auto at = [this](const char* sub) { return dir_.file(sub); };
  writefile(conf,
            "[global]\n"
            "  server role = standalone server\n"
            "  workgroup = TAVUTEST\n"
            "  netbios name = TAVUTEST\n"
            "  interfaces = 127.0.0.1\n"
            "  bind interfaces only = yes\n"
            "  smb ports = " + std::to_string(port_) + "\n"
            "  disable netbios = yes\n"
            "  rpc start on demand helpers = no\n"
            "  private dir = " + at("private") + "\n"
            "  lock directory = " + at("lock") + "\n"
            "  state directory = " + at("state") + "\n"
            "  cache directory = " + at("cache") + "\n"
            "  pid directory = " + at("pid") + "\n"
            "  ncalrpc dir = " + at("ncalrpc") + "\n"
            "  usershare path = " + at("usershares") + "\n"
            "  logging = file\n"
            "  log file = " + at("log/smbd.log") + "\n"
            "  log level = 1 auth_audit:3\n"
            "  passdb backend = tdbsam:" + at("passdb.tdb") + "\n"
            "  username map = " + at("users.map") + "\n"
            "  map to guest = never\n"
            "  load printers = no\n"
            "  printing = bsd\n"
            "  printcap name = /dev/null\n"
            "  disable spoolss = yes\n"
            "[share]\n"
            "  path = " + at("share") + "\n"
            "  read only = no\n"
            // Names with characters SMB refuses arrive as private-use
            // characters (macOS, Linux's mapposix): stored as the real ones.
            "  vfs objects = catia fruit streams_xattr\n"
            "  fruit:encoding = native\n"
            "[other]\n"
            "  path = " + at("other") + "\n"
            "  read only = no\n"
            "[private]\n"
            "  path = " + at("private-share") + "\n"
            "  valid users = " + unixname(kCarol) + "\n"
            "[readonly]\n"
            "  path = " + at("readonly") + "\n"
            "  read only = yes\n");

  if (!accounts_) {
    const std::string smbpasswd = findtool("smbpasswd");
    for (const SmbAccount& a : kAccounts) {
      std::string pw = std::string(a.password) + "\n";
      RunResult r = run({smbpasswd, "-c", conf, "-a", "-s", unixname(a)}, {.input = pw + pw});
      if (r.status != 0) {
        whynot_ = "smbpasswd -a " + unixname(a) + " failed: " + r.out + r.err;
        return false;
      }
    }
    RunResult r = run({smbpasswd, "-c", conf, "-d", unixname(kBob)});
    if (r.status != 0) {
      whynot_ = "smbpasswd -d failed: " + r.out + r.err;
      return false;
    }
    r = run({findtool("pdbedit"), "-s", conf, "-r", "-u", unixname(kDave), "-c", "[L]"});
    if (r.status != 0) {
      whynot_ = "pdbedit -c [L] failed: " + r.out + r.err;
      return false;
    }
    accounts_ = true;
  }
  return launch();
}

bool Smbd::launch() {
  const std::string conf = dir_.file("smb.conf");

  const std::string smbd = findtool("smbd");
  const std::string out = dir_.file("log/smbd.out");
  pid_t pid = fork();
  if (pid < 0) {
    whynot_ = "fork failed";
    return false;
  }
  if (pid == 0) {
    setpgid(0, 0);  // smbd and its children form one group, stopped together
    int null = open("/dev/null", O_RDONLY);
    int log = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (null >= 0) dup2(null, 0);
    if (log >= 0) {
      dup2(log, 1);
      dup2(log, 2);
    }
    execl(smbd.c_str(), smbd.c_str(), "--foreground", "--no-process-group", "-s", conf.c_str(),
          static_cast<char*>(nullptr));
    _exit(127);
  }
  setpgid(pid, pid);
  pid_ = pid;

  // Ready once it accepts connections; gone when it exits first.
  for (int waited = 0; waited < 15000; waited += 50) {
    if (connects(port_)) return true;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = 0;
      whynot_ = "smbd ended at start: " + tail(readfile(out) + readfile(dir_.file("log/smbd.log")), 2000);
      return false;
    }
    sleepms(50);
  }
  whynot_ = "smbd did not accept connections within 15 s: " + tail(readfile(dir_.file("log/smbd.log")), 2000);
  stop();
  return false;
}

bool Smbd::restart() {
  stop();
  wantport_ = port_;
  whynot_.clear();
  return launch();
}

bool Smbd::setpassword(const SmbAccount& account, const std::string& password) {
  std::string pw = password + "\n";
  RunResult r = run({findtool("smbpasswd"), "-c", dir_.file("smb.conf"), "-s", unixname(account)},
                    {.input = pw + pw});
  return r.status == 0;
}

std::string Smbd::log() const { return readfile(dir_.file("log/smbd.log")); }

void Smbd::hold(bool stopped) {
  if (pid_ > 0) kill(-pid_, stopped ? SIGSTOP : SIGCONT);
}

void Smbd::stop() {
  hold(false);
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);  // smbd stops and collects its own children
  bool gone = false;
  for (int waited = 0; waited < 5000 && !gone; waited += 50) {
    gone = waitpid(pid_, nullptr, WNOHANG) == pid_;
    if (!gone) sleepms(50);
  }
  kill(-pid_, SIGKILL);  // whatever is left of its group
  if (!gone) waitpid(pid_, nullptr, 0);
  pid_ = 0;
}

// Deepest first, so that nothing mounted below one is left behind.
void unmountunder(const std::string& folder) {
  std::vector<std::string> found;
  for (const MountRow& row : mounttable())
    if (row.type == "fuse.tavu" && row.point.compare(0, folder.size(), folder) == 0)
      found.push_back(row.point);
  for (auto it = found.rbegin(); it != found.rend(); ++it) umount2(it->c_str(), MNT_DETACH);
}

Smbd* SmbdTest::server = nullptr;

void SmbdTest::SetUpTestSuite() { server = new Smbd(); }

void SmbdTest::TearDownTestSuite() {
  delete server;
  server = nullptr;
}

void SmbdTest::SetUp() {
  if (!server->running()) {
    if (std::getenv("CI")) FAIL() << server->whynot();
    GTEST_SKIP() << server->whynot();
  }
  exe = installtavu(dir.path());
  options = isolatedrun(dir, server->port());
}

RunOptions isolatedrun(const TempDir& dir, int port) {
  mkdir(dir.file("run").c_str(), 0700);
  mkdir(dir.file("home").c_str(), 0700);
  RunOptions options;
  options.cwd = dir.path();
  options.env = {{"XDG_RUNTIME_DIR", dir.file("run")},
                 {"XDG_STATE_HOME", dir.file("state")},
                 {"HOME", dir.file("home")},
                 {"KRB5CCNAME", "FILE:" + dir.file("no-ticket")},
                 {"TAVU_SMB_PORT", std::to_string(port)}};
  return options;
}

void SmbdTest::TearDown() { unmountunder(dir.path()); }

RunResult SmbdTest::tavu(const std::vector<std::string>& args) {
  std::vector<std::string> argv{exe};
  argv.insert(argv.end(), args.begin(), args.end());
  return run(argv, options);
}

}  // namespace tavu::test
