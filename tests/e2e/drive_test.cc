// A connected letter's folder: real FUSE mounts served by Tavu's drive
// server against the throwaway smbd, checked through the folder, through
// smbclient and through the shared folders on disk.
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <vector>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "support/process.h"
#include "support/procfs.h"
#include "support/smbd.h"
#include "support/testsupport.h"

namespace tavu::test {
namespace {

const std::string kShare = R"(\\127.0.0.1\share)";
const std::string kReadOnly = R"(\\127.0.0.1\readonly)";
const std::string kAsAlice = std::string("/user:") + kAlice.name;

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
  return processeswith("XDG_RUNTIME_DIR=" + runtime);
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

// The drive's folder as everyday tools expect a local folder to behave.
class DriveAsLocalFolder : public Drive {
 protected:
  // X: is a folder of the share of the test's own, empty at the start.
  void SetUp() override {
    Drive::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    const std::string sub = testing::UnitTest::GetInstance()->current_test_info()->name();
    disk = server->sharedir() + "/" + sub;
    ASSERT_EQ(mkdir(disk.c_str(), 0777), 0);
    ASSERT_EQ(chmod(disk.c_str(), 0777), 0);
    RunResult r = connect('X', kShare + "\\" + sub);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    x = drivefolder('X');
  }

  std::vector<std::string> listing(const std::string& folder) {
    std::vector<std::string> names;
    if (DIR* d = opendir(folder.c_str())) {
      while (struct dirent* e = readdir(d)) names.push_back(e->d_name);
      closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
  }
  bool listed(const std::string& folder, const std::string& name) {
    auto names = listing(folder);
    return std::find(names.begin(), names.end(), name) != names.end();
  }
  // The kernel hands a close on to the server after close() returned:
  // waits (up to 3 s) until the path is gone from the server's disk.
  bool goneondisk(const std::string& path) {
    for (int i = 0; i < 150 && exists(path); ++i) usleep(20000);
    return !exists(path);
  }

  std::string x, disk;
};

TEST_F(DriveAsLocalFolder, OpenFilesCanBeRemovedAndReplaced) {
  const std::string trash = disk + "/.tavu-deleted";
  for (const char* how : {"unlink", "rename over", "unlink read-only"}) {
    SCOPED_TRACE(how);
    const std::string f = x + "/held.txt";
    writefile(f, "old data");
    int fd = open(f.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    if (std::string(how) == "unlink read-only") {
      ASSERT_EQ(errof(chmod(f.c_str(), 0444)), 0);
    }
    if (std::string(how) == "rename over") {
      writefile(x + "/new.txt", "new data");
      ASSERT_EQ(errof(rename((x + "/new.txt").c_str(), f.c_str())), 0);
      EXPECT_EQ(readfile(f), "new data");
      EXPECT_EQ(readfile(disk + "/held.txt"), "new data");
    } else {
      ASSERT_EQ(errof(unlink(f.c_str())), 0);
      EXPECT_FALSE(exists(f));
      EXPECT_FALSE(exists(disk + "/held.txt"));
    }
    EXPECT_EQ(listed(x, "held.txt"), std::string(how) == "rename over");
    for (const std::string& name : listing(x)) EXPECT_EQ(name.find(".fuse_hidden"), std::string::npos);
    EXPECT_FALSE(listed(x, ".tavu-deleted"));
    // The descriptor keeps the old file: reads, writes and its attributes.
    char buf[64] = {};
    EXPECT_EQ(pread(fd, buf, sizeof buf, 0), 8);
    EXPECT_EQ(std::string(buf), "old data");
    if (std::string(how) != "unlink read-only") {
      EXPECT_EQ(pwrite(fd, " and more", 9, 8), 9);
      EXPECT_EQ(pread(fd, buf, sizeof buf, 0), 17);
      EXPECT_EQ(std::string(buf, 17), "old data and more");
    }
    struct stat st;
    EXPECT_EQ(errof(fstat(fd, &st)), 0);
    EXPECT_TRUE(exists(trash));  // where it waits, for other clients to see
    ASSERT_EQ(close(fd), 0);
    // Then its data is gone from the server, and nothing hidden is left.
    EXPECT_TRUE(goneondisk(trash));
    if (std::string(how) == "rename over") {
      EXPECT_EQ(readfile(f), "new data");
      ASSERT_EQ(errof(unlink(f.c_str())), 0);
    }
  }
  EXPECT_EQ(listing(disk), (std::vector<std::string>{".", ".."}));
}

// What a drive that was killed left in its hidden folder is removed by the
// next drive on the share.
TEST_F(DriveAsLocalFolder, ALaterDriveRemovesWhatAKilledOneLeft) {
  ASSERT_EQ(mkdir((disk + "/.tavu-deleted").c_str(), 0777), 0);
  ASSERT_EQ(chmod((disk + "/.tavu-deleted").c_str(), 0777), 0);
  writefile(disk + "/.tavu-deleted/123-abc-1", "left behind");
  EXPECT_FALSE(listed(x, ".tavu-deleted"));
  ASSERT_EQ(connect('Y', kShare + "\\ALaterDriveRemovesWhatAKilledOneLeft").status, 0);
  EXPECT_TRUE(goneondisk(disk + "/.tavu-deleted"));
}

TEST_F(DriveAsLocalFolder, AppendsLandAtTheServersEnd) {
  const std::string f = x + "/log.txt";
  writefile(f, "12345");
  int fd = open(f.c_str(), O_WRONLY | O_APPEND);
  ASSERT_GE(fd, 0);
  struct stat st;
  ASSERT_EQ(stat(f.c_str(), &st), 0);
  ASSERT_EQ(st.st_size, 5);  // what the kernel knows
  // Another client makes the file longer meanwhile.
  writefile(dir.file("longer.txt"), "12345 from smbclient;");
  RunResult r = smbclient("put longer.txt AppendsLandAtTheServersEnd/log.txt");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  ASSERT_EQ(write(fd, " mine;", 6), 6);
  ASSERT_EQ(write(fd, " again", 6), 6);
  ASSERT_EQ(close(fd), 0);
  EXPECT_EQ(readfile(disk + "/log.txt"), "12345 from smbclient; mine; again");
  EXPECT_EQ(readfile(f), "12345 from smbclient; mine; again");
}

TEST_F(DriveAsLocalFolder, FreeSpaceAndLimitsAreTheServers) {
  struct statvfs drive, own;
  ASSERT_EQ(statvfs(x.c_str(), &drive), 0);
  ASSERT_EQ(statvfs(disk.c_str(), &own), 0);
  const double total = static_cast<double>(drive.f_frsize) * static_cast<double>(drive.f_blocks);
  const double want = static_cast<double>(own.f_frsize) * static_cast<double>(own.f_blocks);
  EXPECT_NEAR(total / want, 1.0, 0.01) << total << " " << want;
  // The server offers the disk's space available to users as free.
  const double avail = static_cast<double>(drive.f_frsize) * static_cast<double>(drive.f_bavail);
  const double ownavail = static_cast<double>(own.f_frsize) * static_cast<double>(own.f_bavail);
  EXPECT_NEAR(avail / ownavail, 1.0, 0.01) << avail << " " << ownavail;
  EXPECT_EQ(drive.f_bsize, drive.f_frsize);
  EXPECT_EQ(drive.f_namemax, 255u);
  EXPECT_EQ(pathconf(x.c_str(), _PC_NAME_MAX), 255);
}

TEST_F(DriveAsLocalFolder, NamesSmbRefusesRoundTrip) {
  struct {
    const char* name;
    const char* ondisk;  // as Samba stores it
  } names[] = {
      {"12:30:00.log", "12:30:00.log"},
      {"what?", "what?"},
      {"star*", "star*"},
      {"say \"hi\"", "say \"hi\""},
      {"<tag>", "<tag>"},
      {"a|b", "a|b"},
      {"back\\sl", "back\\sl"},
      {"tab\there", "tab\there"},
      {"bell\x07", "bell\x07"},
      {"caf\u00e9", "caf\u00e9"},
      // fruit maps these two back only as a Mac names them: they stay in
      // their private form on the disk.
      {"trailing.", "trailing\uF029"},
      {"trailing ", "trailing\uF028"},
  };
  for (const auto& n : names) {
    SCOPED_TRACE(n.name);
    writefile(x + "/" + n.name, n.name);
    EXPECT_EQ(readfile(disk + "/" + n.ondisk), n.name);
    EXPECT_TRUE(listed(x, n.name));
    EXPECT_EQ(readfile(x + "/" + n.name), n.name);
  }
  // Made on the server's disk: listed and opened through the folder.
  writefile(disk + "/disk:made?", "from disk");
  EXPECT_TRUE(listed(x, "disk:made?"));
  EXPECT_EQ(readfile(x + "/disk:made?"), "from disk");

  writefile(x + "/file.txt", "");
  struct stat st;
  struct {
    std::string path;
    int err;
  } cases[] = {
      {x + "/f*", ENOENT},  // never a wildcard
      {x + "/file.tx?", ENOENT},
      {x + "/*", ENOENT},
      {x + "/" + std::string(256, 'n'), ENAMETOOLONG},
  };
  for (const auto& c : cases) EXPECT_EQ(errof(stat(c.path.c_str(), &st)), c.err) << c.path;
  EXPECT_EQ(errof(stat((x + "/" + std::string(255, 'n')).c_str(), &st)), ENOENT);
}

TEST_F(DriveAsLocalFolder, WhatSmbCannotDoIsEperm) {
  const std::string f = x + "/file.txt";
  writefile(f, "");
  struct {
    const char* what;
    int got;
  } cases[] = {
      {"symlink", errof(symlink("file.txt", (x + "/link").c_str()))},
      {"link", errof(link(f.c_str(), (x + "/hard").c_str()))},
      {"mkfifo", errof(mkfifo((x + "/fifo").c_str(), 0644))},
      {"mknod char", errof(mknod((x + "/null").c_str(), S_IFCHR | 0644, makedev(1, 3)))},
      {"chown to another", errof(chown(f.c_str(), 4242, static_cast<gid_t>(-1)))},
      {"chgrp to another", errof(chown(f.c_str(), static_cast<uid_t>(-1), 4242))},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, EPERM) << c.what;
  EXPECT_EQ(errof(chown(f.c_str(), geteuid(), getegid())), 0);
  EXPECT_EQ(errof(chown(f.c_str(), static_cast<uid_t>(-1), static_cast<gid_t>(-1))), 0);
  // A plain file made with mknod is an empty file.
  EXPECT_EQ(errof(mknod((x + "/plain").c_str(), S_IFREG | 0644, 0)), 0);
  EXPECT_EQ(readfile(disk + "/plain"), "");
  for (const char* name : {"link", "hard", "fifo", "null"}) EXPECT_FALSE(exists(x + "/" + name));
}

int64_t nanos(const struct timespec& t) { return int64_t{t.tv_sec} * 1000000000 + t.tv_nsec; }

TEST_F(DriveAsLocalFolder, TimesAreFreshAndFine) {
  const std::string f = x + "/timed.txt";
  writefile(f, "x");
  struct timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
  ASSERT_EQ(errof(utimensat(AT_FDCWD, f.c_str(), old, 0)), 0);
  struct stat st;
  ASSERT_EQ(stat(f.c_str(), &st), 0);  // the kernel keeps these for a while
  ASSERT_EQ(st.st_mtime, 1000000000);

  struct timespec before, after;
  clock_gettime(CLOCK_REALTIME, &before);
  int fd = open(f.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, "written", 7), 7);
  ASSERT_EQ(close(fd), 0);
  clock_gettime(CLOCK_REALTIME, &after);
  ASSERT_EQ(stat(f.c_str(), &st), 0);
  EXPECT_GE(nanos(st.st_mtim), nanos(before) - 1000000000);  // the server's clock rounds
  EXPECT_LE(nanos(st.st_mtim), nanos(after) + 1000000000);
  EXPECT_EQ(st.st_size, 7);

  // Microseconds survive, UTIME_OMIT keeps, UTIME_NOW sets now.
  struct timespec fine[2] = {{1500000000, 123456789}, {1600000000, 987654321}};
  ASSERT_EQ(errof(utimensat(AT_FDCWD, f.c_str(), fine, 0)), 0);
  ASSERT_EQ(stat(f.c_str(), &st), 0);
  EXPECT_EQ(nanos(st.st_atim), 1500000000123456000);
  EXPECT_EQ(nanos(st.st_mtim), 1600000000987654000);
  struct stat ondisk;
  ASSERT_EQ(stat((disk + "/timed.txt").c_str(), &ondisk), 0);
  EXPECT_EQ(nanos(ondisk.st_mtim), 1600000000987654000);
  struct timespec omit[2] = {{0, UTIME_OMIT}, {0, UTIME_NOW}};
  clock_gettime(CLOCK_REALTIME, &before);
  ASSERT_EQ(errof(utimensat(AT_FDCWD, f.c_str(), omit, 0)), 0);
  ASSERT_EQ(stat(f.c_str(), &st), 0);
  EXPECT_EQ(nanos(st.st_atim), 1500000000123456000);
  EXPECT_GE(nanos(st.st_mtim), nanos(before) - 1000000000);
}

// cp -p sets the copy's times through its open file and then closes it;
// the SMB server stamps a file written through a handle when that handle
// closes. The times cp set are the ones the server keeps. (The drive's
// close may come after cp has ended; the disconnect waits for it.)
TEST_F(DriveAsLocalFolder, CopiesKeepTheTimesCpPreserved) {
  const std::string local = dir.file("source.txt");
  writefile(local, "preserved");
  struct timespec times[2] = {{1500000000, 123456789}, {1600000000, 987654321}};
  ASSERT_EQ(errof(utimensat(AT_FDCWD, local.c_str(), times, 0)), 0);
  RunResult r = run({"cp", "-p", local, x + "/copy.txt"});
  ASSERT_EQ(r.status, 0) << r.err;
  r = tavu({"x:", "x", "/d"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  struct stat ondisk = {};
  ASSERT_EQ(stat((disk + "/copy.txt").c_str(), &ondisk), 0);
  EXPECT_EQ(nanos(ondisk.st_atim), 1500000000123456000);
  EXPECT_EQ(nanos(ondisk.st_mtim), 1600000000987654000);
  EXPECT_EQ(readfile(disk + "/copy.txt"), "preserved");
}

TEST_F(DriveAsLocalFolder, ChmodSetsAndClearsReadOnly) {
  const std::string f = x + "/script.sh";
  writefile(f, "#!/bin/sh\necho ran\n");
  struct stat st;
  ASSERT_EQ(stat(f.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);  // scripts on the share run
  RunResult r = run({f});
  EXPECT_EQ(r.out, "ran\n") << r.err;

  ASSERT_EQ(errof(chmod(f.c_str(), 0444)), 0);
  ASSERT_EQ(stat(f.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0500u);
  int fd = open(f.c_str(), O_WRONLY);
  EXPECT_EQ(fd < 0 ? errno : 0, EACCES);
  if (fd >= 0) close(fd);
  writefile(dir.file("got.txt"), "replaced");  // other clients find it read-only too
  r = smbclient("put got.txt ChmodSetsAndClearsReadOnly/script.sh");
  EXPECT_NE(r.status, 0) << r.out;

  ASSERT_EQ(errof(chmod(f.c_str(), 0755)), 0);
  ASSERT_EQ(stat(f.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  fd = open(f.c_str(), O_WRONLY | O_APPEND);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(write(fd, "# more\n", 7), 7);
  close(fd);
  EXPECT_EQ(errof(chmod(f.c_str(), 0600)), 0);  // changes nothing more
  EXPECT_EQ(readfile(disk + "/script.sh"), "#!/bin/sh\necho ran\n# more\n");

  // git writes objects 0444 and replaces and removes them all the same.
  writefile(x + "/obj", "one");
  ASSERT_EQ(errof(chmod((x + "/obj").c_str(), 0444)), 0);
  writefile(x + "/obj.tmp", "two");
  EXPECT_EQ(errof(rename((x + "/obj.tmp").c_str(), (x + "/obj").c_str())), 0);
  EXPECT_EQ(readfile(disk + "/obj"), "two");
  ASSERT_EQ(errof(chmod((x + "/obj").c_str(), 0444)), 0);
  EXPECT_EQ(errof(unlink((x + "/obj").c_str())), 0);
  EXPECT_FALSE(exists(disk + "/obj"));
}

TEST_F(DriveAsLocalFolder, ListingsHoldDotAndDotDot) {
  writefile(x + "/file.txt", "");
  ASSERT_EQ(mkdir((x + "/folder").c_str(), 0755), 0);
  EXPECT_EQ(listing(x), (std::vector<std::string>{".", "..", "file.txt", "folder"}));
  EXPECT_EQ(listing(x + "/folder"), (std::vector<std::string>{".", ".."}));
  RunResult r = run({"ls", "-a", x});
  EXPECT_EQ(r.out, ".\n..\nfile.txt\nfolder\n") << r.err;
}

// What a listing tells of each name (the kernel keeps it for the next
// stat) is what a stat of the name asks of the server: type, read-only,
// size and times to the server's precision.
TEST_F(DriveAsLocalFolder, AListingsAttributesAreTheStats) {
  writefile(x + "/file.txt", "twelve bytes");
  writefile(x + "/readonly.txt", "ro");
  ASSERT_EQ(chmod((x + "/readonly.txt").c_str(), 0444), 0);
  ASSERT_EQ(mkdir((x + "/folder").c_str(), 0755), 0);
  struct timespec times[2] = {{1500000000, 123456000}, {1600000000, 987654000}};
  ASSERT_EQ(utimensat(AT_FDCWD, (x + "/file.txt").c_str(), times, 0), 0);
  const std::vector<std::string> names{"file.txt", "readonly.txt", "folder"};
  auto statsof = [&] {
    std::vector<std::string> out;
    for (const std::string& name : names) {
      struct stat st;
      if (lstat((x + "/" + name).c_str(), &st) != 0) {
        out.push_back(name + " missing");
        continue;
      }
      char line[160];
      std::snprintf(line, sizeof line, "%s %o %lld %lld.%09ld %lld.%09ld %lld.%09ld", name.c_str(),
                    static_cast<unsigned>(st.st_mode), static_cast<long long>(st.st_size),
                    static_cast<long long>(st.st_mtim.tv_sec), st.st_mtim.tv_nsec,
                    static_cast<long long>(st.st_atim.tv_sec), st.st_atim.tv_nsec,
                    static_cast<long long>(st.st_ctim.tv_sec), st.st_ctim.tv_nsec);
      out.push_back(line);
    }
    return out;
  };
  usleep(1200 * 1000);  // past the kernel's cache
  ASSERT_EQ(listing(x).size(), names.size() + 2);
  const std::vector<std::string> listed = statsof();  // from the listing
  usleep(1200 * 1000);
  EXPECT_EQ(listed, statsof());  // each asked of the server
  EXPECT_NE(listed[0].find(" 100700 12 1600000000.987654000 1500000000.123456000 "),
            std::string::npos)
      << listed[0];
  EXPECT_NE(listed[1].find(" 100500 2 "), std::string::npos) << listed[1];
  EXPECT_NE(listed[2].find(" 40700 0 "), std::string::npos) << listed[2];
}

TEST_F(DriveAsLocalFolder, SmallWritesArriveWhole) {
  std::string data;
  for (int i = 0; data.size() < (9u << 20) + 123; ++i) data += "line " + std::to_string(i) + "\n";
  const std::string f = x + "/small.txt";
  int fd = open(f.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  for (size_t at = 0; at < data.size(); at += 4096) {
    size_t n = std::min<size_t>(4096, data.size() - at);
    ASSERT_EQ(write(fd, data.data() + at, n), static_cast<ssize_t>(n));
  }
  // What fsync answers is on the server; stat sees the whole size at once.
  ASSERT_EQ(fsync(fd), 0);
  EXPECT_EQ(readfile(disk + "/small.txt").size(), data.size());
  ASSERT_EQ(write(fd, "tail", 4), 4);
  struct stat st;
  ASSERT_EQ(stat(f.c_str(), &st), 0);
  EXPECT_EQ(static_cast<size_t>(st.st_size), data.size() + 4);
  ASSERT_EQ(close(fd), 0);
  EXPECT_TRUE(readfile(disk + "/small.txt") == data + "tail");
  EXPECT_TRUE(readfile(f) == data + "tail");
}

// A program reading a file while another descriptor writes it sees the
// writes at once: in place, past the end, and a piece large enough that
// the drive sends it behind the write.
TEST_F(DriveAsLocalFolder, AReaderSeesWhatAnotherDescriptorWrote) {
  const std::string f = x + "/shared.bin";
  writefile(f, std::string(10000, 'a'));
  int r = open(f.c_str(), O_RDONLY);
  ASSERT_GE(r, 0);
  char buf[16] = {};
  ASSERT_EQ(pread(r, buf, 10, 5000), 10);  // now in the reader's cache
  EXPECT_EQ(std::string(buf, 10), std::string(10, 'a'));
  int w = open(f.c_str(), O_WRONLY);
  ASSERT_GE(w, 0);
  const std::string large(1 << 20, 'C');
  ASSERT_EQ(pwrite(w, "BBBBBBBBBB", 10, 5000), 10);
  ASSERT_EQ(pwrite(w, large.data(), large.size(), 10000), static_cast<ssize_t>(large.size()));
  ASSERT_EQ(pread(r, buf, 10, 5000), 10);
  EXPECT_EQ(std::string(buf, 10), "BBBBBBBBBB");
  struct stat st;
  ASSERT_EQ(fstat(r, &st), 0);
  EXPECT_EQ(st.st_size, 10000 + static_cast<off_t>(large.size()));
  ASSERT_EQ(pread(r, buf, 16, 10000 + static_cast<off_t>(large.size()) - 16), 16);
  EXPECT_EQ(std::string(buf, 16), std::string(16, 'C'));
  ASSERT_EQ(close(w), 0);
  close(r);
  const std::string ondisk = readfile(disk + "/shared.bin");
  EXPECT_TRUE(ondisk == std::string(5000, 'a') + "BBBBBBBBBB" + std::string(4990, 'a') + large);
}

// Writes gathered by the drive and lost with the server: close says so.
TEST_F(Drive, AWriteLostWithTheServerFailsTheClose) {
  Smbd own;
  ASSERT_TRUE(own.running()) << own.whynot();
  options.env["TAVU_SMB_PORT"] = std::to_string(own.port());
  ASSERT_EQ(connect('L').status, 0);
  const std::string f = drivefolder('L') + "/lost.txt";
  int fd = open(f.c_str(), O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, "kept\n", 5), 5);
  ASSERT_EQ(fsync(fd), 0);
  ASSERT_EQ(write(fd, "lost\n", 5), 5);  // gathered, not sent yet
  own.hold(true);
  EXPECT_EQ(errof(close(fd)), EIO);
  own.hold(false);
  // What was synced stays; the lost piece may still land if the request had
  // reached the server's socket before the connection was cut: the caller
  // was told it failed, which is all a client can promise.
  EXPECT_EQ(readfile(own.sharedir() + "/lost.txt").rfind("kept\n", 0), 0u);
}

}  // namespace
}  // namespace tavu::test
