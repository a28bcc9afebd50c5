// A connected letter's folder: real FUSE mounts served by Tavu's drive
// server against the throwaway smbd, checked through the folder, through
// smbclient and through the shared folders on disk.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "support/process.h"
#include "support/smbd.h"
#include "support/testsupport.h"

namespace tavu::test {
namespace {

const std::string kShare = R"(\\127.0.0.1\share)";
const std::string kReadOnly = R"(\\127.0.0.1\readonly)";
const std::string kAsAlice = std::string("/user:") + kAlice.name;

bool exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// The fields of the mount table's line for a folder: "type source", or "".
std::string mountof(const std::string& folder) {
  std::istringstream table(readfile("/proc/self/mountinfo"));
  std::string line;
  while (std::getline(table, line)) {
    std::istringstream f(line);
    std::string id, parent, dev, root, point, word, type, source;
    f >> id >> parent >> dev >> root >> point;
    while (f >> word && word != "-") {
    }
    f >> type >> source;
    if (point == folder) return type + " " + source;
  }
  return "";
}

// The errno of an operation, 0 for success.
int errof(int result) { return result == 0 ? 0 : errno; }

class Drive : public SmbdTest {
 protected:
  RunResult connect(char letter, const std::string& remote = kShare) {
    return tavu({std::string(1, letter) + ":", remote, kAlice.password, kAsAlice});
  }

  // smbclient against the share as alice.
  RunResult smbclient(const std::string& commands, const std::string& share = "share") {
    return run({"smbclient", "//127.0.0.1/" + share, "-p", std::to_string(server->port()), "-U",
                std::string(kAlice.name) + "%" + kAlice.password, "-c", commands},
               {.cwd = dir.path()});
  }

  // The server's pid and start time of a letter, from the session table.
  std::pair<pid_t, std::string> serverof(char letter) {
    std::istringstream table(readfile(dir.file("run/tavu/connections")));
    std::string line;
    while (std::getline(table, line)) {
      if (line.rfind(std::string(1, letter) + ":\t", 0) != 0) continue;
      std::vector<std::string> f;
      std::istringstream fields(line);
      for (std::string x; std::getline(fields, x, '\t');) f.push_back(x);
      if (f.size() == 6) return {static_cast<pid_t>(std::stol(f[4])), f[5]};
    }
    return {0, ""};
  }
};

TEST_F(Drive, FilesGoBothWaysAndShowAsTheUsers) {
  RunResult r = connect('X');
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const std::string x = drivefolder('X');
  EXPECT_EQ(mountof(x), "fuse.tavu //127.0.0.1/share");
  struct stat st;
  ASSERT_EQ(stat(x.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);

  // Through the folder, read back with smbclient.
  writefile(x + "/written.txt", "through the drive\n");
  r = smbclient("get written.txt got.txt");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(readfile(dir.file("got.txt")), "through the drive\n");

  // With smbclient, read through the folder, listed with the user as owner.
  writefile(dir.file("put.txt"), "through smbclient\n");
  r = smbclient("put put.txt put.txt");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(readfile(x + "/put.txt"), "through smbclient\n");
  ASSERT_EQ(stat((x + "/put.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, geteuid());
  EXPECT_EQ(st.st_size, 18);
  EXPECT_EQ(readfile(x + "/folder/../file.txt"), "hello\n");

  // A folder below the share is the root of its own letter.
  r = connect('Y', kShare + R"(\folder)");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  writefile(drivefolder('Y') + "/inner.txt", "inner\n");
  EXPECT_EQ(readfile(server->sharedir() + "/folder/inner.txt"), "inner\n");
  EXPECT_EQ(mountof(drivefolder('Y')), "fuse.tavu //127.0.0.1/share/folder");
}

TEST_F(Drive, FolderOperationsAndTheirErrors) {
  ASSERT_EQ(connect('X').status, 0);
  const std::string x = drivefolder('X');
  const std::string disk = server->sharedir();

  ASSERT_EQ(errof(mkdir((x + "/made").c_str(), 0755)), 0);
  EXPECT_TRUE(exists(disk + "/made"));
  writefile(x + "/made/a.txt", "A");
  writefile(x + "/made/b.txt", "B");
  ASSERT_EQ(errof(rename((x + "/made/a.txt").c_str(), (x + "/made/c.txt").c_str())), 0);
  EXPECT_EQ(readfile(disk + "/made/c.txt"), "A");
  // Over an existing file: replaced.
  ASSERT_EQ(errof(rename((x + "/made/c.txt").c_str(), (x + "/made/b.txt").c_str())), 0);
  EXPECT_EQ(readfile(disk + "/made/b.txt"), "A");
  EXPECT_FALSE(exists(disk + "/made/c.txt"));

  struct {
    const char* what;
    int err;
    int got;
  } cases[] = {
      {"rmdir of a full folder", ENOTEMPTY, errof(rmdir((x + "/made").c_str()))},
      {"mkdir of an existing name", EEXIST, errof(mkdir((x + "/made").c_str(), 0755))},
      {"open of a missing file", ENOENT, open((x + "/nosuch").c_str(), O_RDONLY) < 0 ? errno : 0},
      {"unlink of a missing file", ENOENT, errof(unlink((x + "/nosuch").c_str()))},
      {"rmdir of a file", ENOTDIR, errof(rmdir((x + "/made/b.txt").c_str()))},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.err) << c.what;

  // Truncate and times.
  ASSERT_EQ(errof(truncate((x + "/made/b.txt").c_str(), 0)), 0);
  EXPECT_EQ(readfile(disk + "/made/b.txt"), "");
  struct timespec ts[2] = {{1500000000, 0}, {1600000000, 0}};
  ASSERT_EQ(errof(utimensat(AT_FDCWD, (x + "/made/b.txt").c_str(), ts, 0)), 0);
  struct stat st;
  ASSERT_EQ(stat((disk + "/made/b.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtime, 1600000000);

  ASSERT_EQ(errof(unlink((x + "/made/b.txt").c_str())), 0);
  ASSERT_EQ(errof(rmdir((x + "/made").c_str())), 0);
  EXPECT_FALSE(exists(disk + "/made"));
  struct statvfs vfs;
  EXPECT_EQ(errof(statvfs(x.c_str(), &vfs)), 0);
}

// FNV-1a of a file read in large pieces.
uint64_t checksum(const std::string& path, size_t* size) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> buf(1 << 20);
  uint64_t h = 1469598103934665603ull;
  *size = 0;
  while (in) {
    in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
    for (std::streamsize i = 0; i < in.gcount(); ++i) {
      h ^= static_cast<unsigned char>(buf[static_cast<size_t>(i)]);
      h *= 1099511628211ull;
    }
    *size += static_cast<size_t>(in.gcount());
  }
  return h;
}

TEST_F(Drive, LargeFileRoundTrip) {
  ASSERT_EQ(connect('X').status, 0);
  const std::string local = dir.file("big.bin");
  {
    std::ofstream out(local, std::ios::binary);
    uint64_t state = 88172645463325252ull;
    std::vector<uint64_t> block(1 << 17);
    for (int i = 0; i < 64; ++i) {  // 64 MiB
      for (uint64_t& v : block) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        v = state;
      }
      out.write(reinterpret_cast<const char*>(block.data()), 1 << 20);
    }
  }
  size_t size = 0;
  const uint64_t want = checksum(local, &size);
  ASSERT_EQ(size, 64u << 20);
  RunResult r = run({"cp", local, drivefolder('X') + "/big.bin"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(checksum(server->sharedir() + "/big.bin", &size), want);
  EXPECT_EQ(size, 64u << 20);
  EXPECT_EQ(checksum(drivefolder('X') + "/big.bin", &size), want);
  EXPECT_EQ(size, 64u << 20);
}

TEST_F(Drive, ReadOnlyShareRefusesWrites) {
  ASSERT_EQ(connect('R', kReadOnly).status, 0);
  const std::string r = drivefolder('R');
  EXPECT_EQ(readfile(r + "/file.txt"), "kept\n");
  int fd = open((r + "/new.txt").c_str(), O_WRONLY | O_CREAT, 0644);
  int err = fd < 0 ? errno : 0;
  if (fd >= 0) close(fd);
  EXPECT_TRUE(err == EACCES || err == EROFS) << err;
  fd = open((r + "/file.txt").c_str(), O_WRONLY);
  err = fd < 0 ? errno : 0;
  if (fd >= 0) close(fd);
  EXPECT_TRUE(err == EACCES || err == EROFS) << err;
  EXPECT_TRUE(errof(mkdir((r + "/d").c_str(), 0755)) == EACCES ||
              errof(mkdir((r + "/d").c_str(), 0755)) == EROFS);
  EXPECT_EQ(readfile(r + "/file.txt"), "kept\n");
}

TEST_F(Drive, TwoLettersOnOneShare) {
  ASSERT_EQ(connect('X').status, 0);
  ASSERT_EQ(connect('Y').status, 0);
  writefile(drivefolder('X') + "/shared.txt", "one\n");
  EXPECT_EQ(readfile(drivefolder('Y') + "/shared.txt"), "one\n");
  EXPECT_NE(serverof('X').first, serverof('Y').first);
  RunResult r = tavu({"x:", "x", "/d"});
  EXPECT_EQ(r.out, "Drive X: was disconnected successfully\n");
  EXPECT_EQ(readfile(drivefolder('Y') + "/shared.txt"), "one\n");
}

TEST_F(Drive, OpenFilesKeepTheDriveUntilForced) {
  ASSERT_EQ(connect('X').status, 0);
  const std::string x = drivefolder('X');
  auto [pid, start] = serverof('X');
  ASSERT_GT(pid, 0);
  int fd = open((x + "/held.txt").c_str(), O_RDWR | O_CREAT, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, "held\n", 5), 5);

  // No key at the question: the drive stays, and works.
  RunResult r = tavu({"x:", "x", "/d"});
  EXPECT_NE(
      r.out.find("Error: (2401) This network connection has files open or requests pending\n"),
      std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("Is it OK to continue disconnecting and force them closed? (Y/N) [N]:"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.status, 2401 % 256);
  EXPECT_EQ(mountof(x), "fuse.tavu //127.0.0.1/share");
  writefile(x + "/after.txt", "still here\n");
  EXPECT_EQ(readfile(server->sharedir() + "/after.txt"), "still here\n");
  EXPECT_NE(tavu({"x:"}).out.find("OK           X:"), std::string::npos);

  // /F: gone at once, the server ends after writing what it was given.
  r = tavu({"x:", "x", "/d", "/f"});
  EXPECT_EQ(r.out, "Drive X: was disconnected successfully\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(mountof(x), "");
  EXPECT_FALSE(exists(x));
  EXPECT_EQ(readfile(server->sharedir() + "/held.txt"), "held\n");
  // The server has ended (a zombie has no command line).
  EXPECT_EQ(readfile("/proc/" + std::to_string(pid) + "/cmdline"), "");
  (void)start;
  close(fd);
}

TEST_F(Drive, KilledServerIsUnavailableAndDisconnectCleansUp) {
  ASSERT_EQ(connect('X').status, 0);
  const std::string x = drivefolder('X');
  pid_t pid = serverof('X').first;
  ASSERT_GT(pid, 0);
  ASSERT_EQ(kill(pid, SIGKILL), 0);
  for (int i = 0;
       i < 100 &&
       readfile("/proc/" + std::to_string(pid) + "/stat").find(") Z") == std::string::npos &&
       exists("/proc/" + std::to_string(pid));
       ++i)
    usleep(20000);

  RunResult r = tavu({"x:"});
  EXPECT_NE(r.out.find("Unavailable  X:     " + kShare), std::string::npos) << r.out;
  EXPECT_EQ(mountof(x), "fuse.tavu //127.0.0.1/share");  // stale, until disconnected

  r = tavu({"x:", "x", "/d"});
  EXPECT_EQ(r.out, "Drive X: was disconnected successfully\n");
  EXPECT_EQ(mountof(x), "");
  EXPECT_FALSE(exists(x));
  // The letter can be connected again.
  EXPECT_EQ(connect('X').status, 0);
  EXPECT_EQ(readfile(x + "/file.txt"), "hello\n");
}

TEST_F(Drive, PasswordStaysInMemory) {
  ASSERT_EQ(connect('X').status, 0);
  pid_t pid = serverof('X').first;
  ASSERT_GT(pid, 0);
  const std::string proc = "/proc/" + std::to_string(pid);
  EXPECT_EQ(readfile(proc + "/cmdline").find(kAlice.password), std::string::npos);
  EXPECT_EQ(readfile(proc + "/environ").find(kAlice.password), std::string::npos);
  EXPECT_EQ(readfile(dir.file("run/tavu/connections")).find(kAlice.password), std::string::npos);
  EXPECT_EQ(readfile(proc + "/cmdline").rfind("tavu-drive", 0), 0u);
}

// A server that stops answering: the folder's operations fail with EIO in
// bounded time (the harness would kill a hang), Tavu's status doesn't wait
// on it, and once the server answers again the drive works again.
TEST_F(Drive, LostServerGivesEioAndComesBack) {
  Smbd own;
  ASSERT_TRUE(own.running()) << own.whynot();
  options.env["TAVU_SMB_PORT"] = std::to_string(own.port());
  ASSERT_EQ(connect('L').status, 0);
  const std::string l = drivefolder('L');
  ASSERT_EQ(readfile(l + "/file.txt"), "hello\n");

  own.hold(true);
  usleep(1200 * 1000);  // past the kernel's attribute cache
  struct stat st;
  EXPECT_EQ(errof(stat((l + "/folder").c_str(), &st)), EIO);
  EXPECT_EQ(errof(stat((l + "/file.txt").c_str(), &st)), EIO);
  RunResult r = tavu({"l:"});
  EXPECT_NE(r.out.find("OK           L:"), std::string::npos) << r.out;

  own.hold(false);
  usleep(5500 * 1000);  // the server process's pause after a lost server
  EXPECT_EQ(readfile(l + "/file.txt"), "hello\n");
  writefile(l + "/back.txt", "back\n");
  EXPECT_EQ(readfile(own.sharedir() + "/back.txt"), "back\n");
  EXPECT_EQ(tavu({"l:", "x", "/d"}).status, 0);
}

// A user without root mounts through fusermount3, and sees the files as
// their own. (Root may not enter another user's FUSE mount: the checks
// through the folder run as that user.)
TEST_F(Drive, UserWithoutRootMountsThroughFusermount) {
  struct passwd* pw = getpwnam("tavutest_carol");
  ASSERT_NE(pw, nullptr);
  const uid_t uid = pw->pw_uid;
  const gid_t gid = pw->pw_gid;
  ASSERT_EQ(chmod("/dev/fuse", 0666), 0);  // as on a standard system
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  const std::string home = dir.file("carol");
  for (const char* sub : {"", "/run", "/home", "/state"}) {
    ASSERT_EQ(mkdir((home + sub).c_str(), 0700), 0);
    ASSERT_EQ(chown((home + sub).c_str(), uid, gid), 0);
  }
  const std::string carolexe = installtavu(home);
  ASSERT_EQ(chown(carolexe.c_str(), uid, gid), 0);
  RunOptions as = options;
  as.cwd = home;
  as.env["XDG_RUNTIME_DIR"] = home + "/run";
  as.env["XDG_STATE_HOME"] = home + "/state";
  as.env["HOME"] = home + "/home";
  const std::vector<std::string> setpriv{"setpriv", "--reuid=" + std::to_string(uid),
                                         "--regid=" + std::to_string(gid), "--clear-groups", "--"};
  auto ascarol = [&](std::vector<std::string> args) {
    args.insert(args.begin(), setpriv.begin(), setpriv.end());
    return run(args, as);
  };

  RunResult r = ascarol({carolexe, "x:", kShare, kCarol.password, "/user:carol"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const std::string x = home + "/home/drives/X";
  EXPECT_NE(r.out.find("Drive X: is the folder " + x + "\n"), std::string::npos) << r.out;
  EXPECT_EQ(mountof(x), "fuse.tavu //127.0.0.1/share");
  r = ascarol({"sh", "-c", "echo mine > \"$0/mine.txt\" && stat -c %u \"$0/mine.txt\"", x});
  EXPECT_EQ(r.out, std::to_string(uid) + "\n") << r.err;
  EXPECT_EQ(readfile(server->sharedir() + "/mine.txt"), "mine\n");
  r = ascarol({carolexe, "x:"});
  EXPECT_NE(r.out.find("OK           X:"), std::string::npos) << r.out;

  // A file held open by the user: fusermount3 finds the folder busy.
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t holder = fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    close(ready[0]);
    if (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0) _exit(1);
    int fd = open((x + "/mine.txt").c_str(), O_RDONLY);
    if (fd < 0 || write(ready[1], "k", 1) != 1) _exit(1);
    pause();
    _exit(0);
  }
  close(ready[1]);
  char k = 0;
  ASSERT_EQ(read(ready[0], &k, 1), 1);
  close(ready[0]);
  r = ascarol({carolexe, "x:", "x", "/d"});
  EXPECT_NE(r.out.find("Error: (2401)"), std::string::npos) << r.out << r.err;
  EXPECT_EQ(mountof(x), "fuse.tavu //127.0.0.1/share");
  r = ascarol({carolexe, "x:", "x", "/d", "/f"});
  EXPECT_EQ(r.out, "Drive X: was disconnected successfully\n") << r.err;
  EXPECT_EQ(mountof(x), "");
  EXPECT_FALSE(exists(x));
  kill(holder, SIGKILL);
  waitpid(holder, nullptr, 0);
}

// The processes started with this session folder (their environment names
// it) that have not ended: once the run is over, its drive servers.
std::vector<pid_t> serversfor(const std::string& runtime) {
  const std::string entry = "XDG_RUNTIME_DIR=" + runtime + std::string(1, '\0');
  std::vector<pid_t> pids;
  for (const auto& e : std::filesystem::directory_iterator("/proc")) {
    const std::string name = e.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string env = readfile(e.path().string() + "/environ") + std::string(1, '\0');
    std::string stat = readfile(e.path().string() + "/stat");
    size_t close = stat.rfind(')');
    bool ended = close == std::string::npos || stat.compare(close, 3, ") Z") == 0;
    if (!ended && env.find(entry) != std::string::npos)
      pids.push_back(static_cast<pid_t>(std::stol(name)));
  }
  return pids;
}

// When the connection can't be recorded after the drive was mounted (here
// the disk holding the session table is full), the connect fails and takes
// everything back: nothing stays mounted, no drive server runs on, the
// folder is gone and no table names the letter.
TEST_F(Drive, ConnectThatCannotBeRecordedLeavesNothingMounted) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to mount a small file system";
  const std::string runtime = dir.file("fullrun");
  ASSERT_EQ(mkdir(runtime.c_str(), 0700), 0);
  if (mount("tavu-test", runtime.c_str(), "tmpfs", 0, "mode=0700,size=16k") != 0)
    GTEST_SKIP() << "tmpfs can't be mounted here: " << std::strerror(errno);
  struct Unmount {
    std::string at;
    ~Unmount() { umount2(at.c_str(), MNT_DETACH); }
  } unmount{runtime};
  ASSERT_EQ(mkdir((runtime + "/tavu").c_str(), 0700), 0);
  {
    std::ofstream fill(runtime + "/filler", std::ios::binary);
    const std::string block(4096, 'f');
    for (int i = 0; i < 64 && fill.write(block.data(), block.size()); ++i) {
    }
  }
  struct statvfs vfs;
  ASSERT_EQ(statvfs(runtime.c_str(), &vfs), 0);
  ASSERT_EQ(vfs.f_bavail, 0u) << "the disk is full";
  options.env["XDG_RUNTIME_DIR"] = runtime;

  RunResult r = connect('X');
  EXPECT_NE(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out.find("is now connected"), std::string::npos) << r.out;
  const std::string x = drivefolder('X');
  EXPECT_EQ(mountof(x), "") << "left mounted";
  EXPECT_TRUE(serversfor(runtime).empty()) << "a drive server runs on";
  EXPECT_FALSE(exists(x));
  EXPECT_EQ(readfile(runtime + "/tavu/connections").find("X:"), std::string::npos);
  EXPECT_NE(readfile(dir.file("tavu.csv")).find("\"Failure\",\"Map\",\"X:\""), std::string::npos);
  for (pid_t pid : serversfor(runtime)) kill(pid, SIGKILL);  // only with the fault in place
}

// Without FUSE (in a mount namespace of its own, where /dev/fuse is gone or
// is not the FUSE device) the connect fails before anything is recorded or
// left behind, with 1222 and one line on standard error.
TEST_F(Drive, WithoutFuseTheConnectFails) {
  struct {
    const char* what;
    const char* setup;
    const char* says;
  } cases[] = {
      {"no device", "mount -t tmpfs tmpfs /dev && mknod -m 666 /dev/null c 1 3",
       "/dev/fuse is missing"},
      {"mount refused", "mount --bind /dev/null /dev/fuse", "fuse"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> argv{"unshare",
                                  "--mount",
                                  "--propagation",
                                  "private",
                                  "sh",
                                  "-c",
                                  std::string(c.setup) + " && exec \"$0\" \"$@\"",
                                  exe,
                                  "x:",
                                  kShare,
                                  kAlice.password,
                                  kAsAlice};
    RunResult r = run(argv, options);
    EXPECT_EQ(r.out,
              "Error: (1222) There is no network present!\n"
              "Check command-line arguments for for user \"alice\" : use Tavu /? for help\n \n")
        << c.what;
    EXPECT_EQ(r.status, 1222 % 256) << c.what;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << c.what << ": " << r.err;
    EXPECT_TRUE(r.err.starts_with("tavu: cannot mount the drive's folder: ")) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_EQ(readfile(dir.file("run/tavu/connections")), "") << c.what;
    EXPECT_FALSE(exists(dir.file("home/drives"))) << c.what;
    EXPECT_NE(readfile(dir.file("tavu.csv")).find("\"1222\",\"Failure\",\"Map\",\"X:\""),
              std::string::npos)
        << c.what;
  }
}

}  // namespace
}  // namespace tavu::test
