// A drive over days: a password changed on the server, a server restarted,
// a slow link, a drives folder reached through a symbolic link, the hand-over
// from the connecting run to the drive server, and a disconnect while the
// server does not answer. Real mounts against throwaway smbd servers.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <sstream>
#include <string>

#include "support/process.h"
#include "support/procfs.h"
#include "support/relay.h"
#include "support/smbd.h"
#include "support/testsupport.h"

namespace tavu::test {
namespace {

const std::string kShare = R"(\\127.0.0.1\share)";
const std::string kAsAlice = std::string("/user:") + kAlice.name;

double seconds() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + 1)) ++n;
  return n;
}

class Faults : public SmbdTest {
 protected:
  RunResult connect(char letter, const std::string& password = kAlice.password,
                    const std::string& as = kAsAlice) {
    return tavu({std::string(1, letter) + ":", kShare, password, as});
  }

  // The drive server of a letter, from the session table.
  pid_t serverpid(char letter) {
    std::istringstream table(readfile(dir.file("run/tavu/connections")));
    std::string line;
    while (std::getline(table, line)) {
      if (line.rfind(std::string(1, letter) + ":\t", 0) != 0) continue;
      std::vector<std::string> f;
      std::istringstream fields(line);
      for (std::string x; std::getline(fields, x, '\t');) f.push_back(x);
      if (f.size() == 6) return static_cast<pid_t>(std::stol(f[4]));
    }
    return 0;
  }

  // The status row of a letter: "OK" or "Unavailable" (or "").
  std::string statusof(char letter) {
    std::string out = tavu({std::string(1, letter) + ":"}).out;
    if (out.find("OK           " + std::string(1, letter) + ":") != std::string::npos) return "OK";
    if (out.find("Unavailable  " + std::string(1, letter) + ":") != std::string::npos)
      return "Unavailable";
    return out;
  }

  // A server of the test's own, which the test may stop, restart or
  // change; runs reach it directly or through port.
  void ownserver(Smbd& own, int port = 0) {
    ASSERT_TRUE(own.running()) << own.whynot();
    options.env["TAVU_SMB_PORT"] = std::to_string(port ? port : own.port());
  }
};

// After the password changed on the server and the server dropped the
// drive's connection, the drive logs on twice in all, however often it is
// used, and shows "Unavailable". Connecting the letter again with the new
// password heals it in place: same server process, same mount, and a file
// held open through it goes on working.
TEST_F(Faults, ChangedPasswordStopsTheDriveUntilConnectedAgain) {
  Smbd own;
  ownserver(own);
  ASSERT_EQ(connect('L').status, 0);
  const std::string l = drivefolder('L');
  const pid_t pid = serverpid('L');
  ASSERT_GT(pid, 0);
  // O_CLOEXEC: the restarted smbd must not hold the file open.
  int held = open((l + "/held.txt").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(held, 0);
  ASSERT_EQ(write(held, "before\n", 7), 7);
  ASSERT_EQ(fsync(held), 0);

  ASSERT_TRUE(own.setpassword(kAlice, "changed"));
  ASSERT_TRUE(own.restart()) << own.whynot();
  const std::string kRefused = "NT_STATUS_WRONG_PASSWORD";
  size_t before = count(own.log(), kRefused);
  // Twenty accesses, in two groups farther apart than the pause that
  // follows a lost connection.
  struct stat st;
  for (int i = 0; i < 20; ++i) {
    if (i == 10) usleep(5500 * 1000);
    EXPECT_EQ(errof(stat((l + "/name" + std::to_string(i)).c_str(), &st)), EACCES) << i;
  }
  char buf[8];
  EXPECT_EQ(pread(held, buf, sizeof buf, 0) < 0 ? errno : 0, EACCES);
  EXPECT_EQ(count(own.log(), kRefused) - before, 2u) << own.log();
  EXPECT_EQ(statusof('L'), "Unavailable");

  // A wrong password is refused and changes nothing.
  RunResult r = connect('L', "wrong");
  EXPECT_EQ(r.status, 1326 % 256) << r.out << r.err;
  EXPECT_EQ(statusof('L'), "Unavailable");
  // Any other share for the letter is still "in use".
  r = tavu({"l:", R"(\\127.0.0.1\other)", "changed", kAsAlice});
  EXPECT_EQ(r.status, 85) << r.out;

  before = count(own.log(), kRefused);
  r = connect('L', "changed");
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("Drive L: is now connected to " + kShare), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Drive L: is the folder " + l), std::string::npos) << r.out;
  EXPECT_EQ(serverpid('L'), pid);
  EXPECT_TRUE(drivemountedat(l));
  EXPECT_EQ(statusof('L'), "OK");
  EXPECT_EQ(readfile(l + "/file.txt"), "hello\n");
  EXPECT_EQ(write(held, "after\n", 6), 6);
  EXPECT_EQ(close(held), 0);
  EXPECT_EQ(readfile(own.sharedir() + "/held.txt"), "before\nafter\n");
  EXPECT_EQ(count(own.log(), kRefused), before);
  EXPECT_EQ(tavu({"l:", "/d"}).status, 0);
}

// A drive whose server process died comes back in place when the letter is
// connected again: a new server on the same folder.
TEST_F(Faults, DeadDriveServerIsReplacedByConnectingAgain) {
  ASSERT_EQ(connect('K').status, 0);
  const pid_t pid = serverpid('K');
  ASSERT_GT(pid, 0);
  ASSERT_EQ(kill(pid, SIGKILL), 0);
  for (int i = 0; i < 100 && !processgone(pid); ++i) usleep(20000);
  EXPECT_EQ(statusof('K'), "Unavailable");
  RunResult r = connect('K');
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("Drive K: is the folder " + drivefolder('K') + "\n"), std::string::npos)
      << r.out;
  EXPECT_NE(serverpid('K'), pid);
  EXPECT_EQ(statusof('K'), "OK");
  EXPECT_EQ(readfile(drivefolder('K') + "/file.txt"), "hello\n");
  EXPECT_EQ(tavu({"k:", "/d"}).status, 0);
}

// A drive server told to end (SIGTERM, as at shutdown) ends cleanly: it
// unmounts its folder and removes its state file and hand-over socket. The
// letter shows as unavailable until it is disconnected or connected again.
TEST_F(Faults, DriveServerToldToEndUnmountsAndLeavesNoFiles) {
  ASSERT_EQ(connect('T').status, 0);
  const pid_t pid = serverpid('T');
  ASSERT_GT(pid, 0);
  const std::string files = dir.file("run/tavu/drive-" + std::to_string(pid));
  ASSERT_TRUE(exists(files + ".state"));
  ASSERT_TRUE(exists(files + ".sock"));
  ASSERT_EQ(kill(pid, SIGTERM), 0);
  for (int i = 0; i < 300 && !processgone(pid); ++i) usleep(20000);
  ASSERT_TRUE(processgone(pid));
  EXPECT_EQ(mountof(drivefolder('T')), "") << "the folder stayed mounted";
  EXPECT_FALSE(exists(files + ".state"));
  EXPECT_FALSE(exists(files + ".sock"));
  EXPECT_EQ(statusof('T'), "Unavailable");
  EXPECT_EQ(tavu({"t:", "/d"}).status, 0);
  EXPECT_FALSE(exists(drivefolder('T')));
}

// After the server restarts, the first access succeeds, a listing works
// beside a writer whose handle went stale, the writer goes on (the file
// opened again by its path), and a file replaced meanwhile fails alone.
TEST_F(Faults, RestartedServerKeepsTheDriveWorking) {
  Smbd own;
  ownserver(own);
  writefile(own.sharedir() + "/swap.txt", "old\n");
  ASSERT_EQ(connect('R').status, 0);
  const std::string r = drivefolder('R');
  // O_CLOEXEC: the restarted smbd must not hold the files open.
  int writer = open((r + "/log.txt").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(writer, 0);
  ASSERT_EQ(write(writer, "one\n", 4), 4);
  ASSERT_EQ(fsync(writer), 0);  // on the server before it restarts
  int reader = open((r + "/swap.txt").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(reader, 0);

  ASSERT_TRUE(own.restart()) << own.whynot();
  writefile(own.sharedir() + "/swap.new", "new\n");
  ASSERT_EQ(rename((own.sharedir() + "/swap.new").c_str(), (own.sharedir() + "/swap.txt").c_str()),
            0);

  std::vector<std::string> names = listdir(r);
  EXPECT_NE(std::find(names.begin(), names.end(), "file.txt"), names.end());
  char buf[16];
  EXPECT_EQ(pread(reader, buf, sizeof buf, 0) < 0 ? errno : 0, EIO);
  EXPECT_EQ(listdir(r), names);
  EXPECT_EQ(pwrite(writer, "two\n", 4, 4), 4);
  EXPECT_EQ(close(writer), 0);
  close(reader);
  EXPECT_EQ(readfile(own.sharedir() + "/log.txt"), "one\ntwo\n");
  EXPECT_EQ(readfile(r + "/swap.txt"), "new\n");
  EXPECT_EQ(statusof('R'), "OK");
  EXPECT_EQ(tavu({"r:", "/d"}).status, 0);
}

// Over a 256 KiB/s link a 6 MiB file reads whole (about 24 s of receiving,
// far past the 10 s bound of a request that makes no progress); a link
// that goes dead is still noticed within the bound.
TEST_F(Faults, SlowLinkReadsALargeFile) {
  Smbd own;
  ASSERT_TRUE(own.running()) << own.whynot();
  Relay relay(own.port(), 256 << 10);
  ASSERT_TRUE(relay.running());
  ownserver(own, relay.port());
  {
    std::ofstream out(own.sharedir() + "/six.bin", std::ios::binary);
    uint64_t state = 88172645463325252ull;
    for (size_t i = 0; i < (6u << 20) / 8; ++i) {
      state ^= state << 13;
      state ^= state >> 7;
      state ^= state << 17;
      out.write(reinterpret_cast<const char*>(&state), 8);
    }
  }
  options.timeout_seconds = 120;
  ASSERT_EQ(connect('S').status, 0);
  const std::string s = drivefolder('S');
  size_t size = 0;
  const uint64_t want = checksum(own.sharedir() + "/six.bin", &size);
  size_t got = 0;
  double t0 = seconds();
  EXPECT_EQ(checksum(s + "/six.bin", &got), want);
  EXPECT_EQ(got, size);
  double took = seconds() - t0;
  EXPECT_GT(took, 15.0) << "the link was not slow";
  std::printf("6 MiB over 256 KiB/s: %.1f s\n", took);

  relay.setrate(0);
  struct stat st;
  t0 = seconds();
  EXPECT_EQ(errof(stat((s + "/gone").c_str(), &st)), EIO);
  took = seconds() - t0;
  EXPECT_LT(took, 13.0);
  std::printf("dead link noticed after %.1f s\n", took);
  relay.setrate(256 << 10);
  EXPECT_EQ(tavu({"s:", "/d", "/f"}).status, 0);
}

// A drives folder reached through a symbolic link: status shows the drive
// "OK", and a disconnect with a file open answers 2401.
TEST_F(Faults, SymlinkedDrivesFolder) {
  ASSERT_EQ(mkdir(dir.file("real").c_str(), 0700), 0);
  ASSERT_EQ(symlink(dir.file("real").c_str(), dir.file("link").c_str()), 0);
  options.env["TAVU_DRIVES"] = dir.file("link");
  ASSERT_EQ(connect('Y').status, 0);
  EXPECT_TRUE(drivemountedat(dir.file("real/Y")));
  EXPECT_EQ(statusof('Y'), "OK");
  int fd = open(dir.file("link/Y/open.txt").c_str(), O_RDWR | O_CREAT, 0600);
  ASSERT_GE(fd, 0);
  RunResult r = tavu({"y:", "/d"});
  EXPECT_EQ(r.status, 2401 % 256) << r.out;
  EXPECT_TRUE(drivemountedat(dir.file("real/Y")));
  close(fd);
  r = tavu({"y:", "/d"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_FALSE(drivemountedat(dir.file("real/Y")));
}

// The drive server keeps nothing of the caller's: a descriptor passed down
// (a script's lock file) and the pipe of a command substitution, which
// would make the script wait until the drive ends. It shows as tavu-drive.
TEST_F(Faults, DriveServerKeepsNothingOfTheCallers) {
  const std::string lock = dir.file("script.lock");
  options.timeout_seconds = 30;
  RunResult r = run({"sh", "-c",
                     "exec 7>\"$0\"; out=$(\"$1\" x: \"$2\" \"$3\" \"$4\"); "
                     "printf '%s\\n' \"$out\" | head -1",
                     lock, exe, kShare, kAlice.password, kAsAlice},
                    options);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out, "Drive X: is now connected to " + kShare + "\n");
  const pid_t pid = serverpid('X');
  ASSERT_GT(pid, 0);
  const std::string proc = "/proc/" + std::to_string(pid);
  EXPECT_EQ(readfile(proc + "/comm"), "tavu-drive\n");
  for (const std::string& fd : listdir(proc + "/fd")) {
    char target[4096] = {};
    ssize_t n = readlink((proc + "/fd/" + fd).c_str(), target, sizeof target - 1);
    ASSERT_GE(n, 0);
    EXPECT_NE(std::string(target), lock) << "fd " << fd;
  }
  EXPECT_EQ(tavu({"x:", "/d"}).status, 0);
}

// The run and its drive server are not dumpable: another process of the
// same user can't read their memory (their /proc entries belong to root).
TEST_F(Faults, PasswordHolderIsNotDumpable) {
  struct passwd* pw = getpwnam("tavutest_carol");
  ASSERT_NE(pw, nullptr);
  const uid_t uid = pw->pw_uid;
  const gid_t gid = pw->pw_gid;
  ASSERT_EQ(chmod("/dev/fuse", 0666), 0);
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
  auto ascarol = [&](std::vector<std::string> args) {
    std::vector<std::string> argv{"setpriv", "--reuid=" + std::to_string(uid),
                                  "--regid=" + std::to_string(gid), "--clear-groups", "--"};
    argv.insert(argv.end(), args.begin(), args.end());
    return run(argv, as);
  };
  RunResult r = ascarol({carolexe, "x:", kShare, kCarol.password, "/user:carol"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  std::string table = readfile(home + "/run/tavu/connections");
  size_t tab = table.rfind('\t');
  size_t tab2 = table.rfind('\t', tab - 1);
  const std::string pid = table.substr(tab2 + 1, tab - tab2 - 1);
  const std::string proc = "/proc/" + pid;
  EXPECT_NE(readfile(proc + "/status").find("Uid:\t" + std::to_string(uid)), std::string::npos);
  // The environment stands for the memory: both are open to the same user
  // only while the process is dumpable.
  r = ascarol({"cat", proc + "/environ"});
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.err.find("Permission denied"), std::string::npos) << r.err;
  EXPECT_EQ(ascarol({carolexe, "x:", "/d", "/f"}).status, 0);
}

// A forced disconnect while the server does not answer returns within
// 12 s, with the folder unmounted and the drive server gone or going.
TEST_F(Faults, ForcedDisconnectOfAHungServerIsBounded) {
  Smbd own;
  ownserver(own);
  ASSERT_EQ(connect('H').status, 0);
  const std::string h = drivefolder('H');
  const pid_t pid = serverpid('H');
  // A file held open, and a request waiting on the server, by processes of
  // their own (a descriptor of the test's would be closed, and flushed to
  // the hung server, in each run the test starts).
  int ready[2];
  ASSERT_EQ(pipe2(ready, O_CLOEXEC), 0);
  pid_t holder = fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    int fd = open((h + "/held.txt").c_str(), O_RDWR | O_CREAT, 0600);
    if (fd < 0 || write(fd, "held\n", 5) != 5 || write(ready[1], "k", 1) != 1) _exit(1);
    pause();
    _exit(0);
  }
  close(ready[1]);
  char k = 0;
  ASSERT_EQ(read(ready[0], &k, 1), 1);
  close(ready[0]);
  own.hold(true);
  pid_t waiter = fork();
  ASSERT_GE(waiter, 0);
  if (waiter == 0) {
    execl("/usr/bin/stat", "stat", (h + "/waiting").c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  usleep(500 * 1000);
  double t0 = seconds();
  RunResult r = tavu({"h:", "/d", "/f"});
  double took = seconds() - t0;
  own.hold(false);
  for (pid_t p : {holder, waiter}) {
    kill(p, SIGKILL);
    waitpid(p, nullptr, 0);
  }
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_LT(took, 12.0);
  std::printf("forced disconnect of a hung server: %.1f s\n", took);
  EXPECT_FALSE(drivemountedat(h));
  for (int i = 0; i < 300 && !processgone(pid); ++i) usleep(100000);
  EXPECT_TRUE(processgone(pid));
}

}  // namespace
}  // namespace tavu::test
