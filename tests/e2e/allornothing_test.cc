// What a run leaves behind when it fails or is killed part way, and what it
// says: a connect is recorded with its drive or not at all, disconnecting
// every letter tells which failed, the next-free walk stops on failures of
// the local system, and files other users can change are not trusted.
#include <dirent.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/process.h"
#include "support/procfs.h"
#include "support/smbd.h"
#include "support/testsupport.h"

namespace tavu::test {
namespace {

const std::string kShare = R"(\\127.0.0.1\share)";
const std::string kAsAlice = std::string("/user:") + kAlice.name;

bool waitfor(const std::function<bool()>& done, int ms = 10000) {
  for (int waited = 0; waited < ms; waited += 20) {
    if (done()) return true;
    usleep(20000);
  }
  return done();
}

uid_t uidof(const char* name) {
  struct passwd* pw = getpwnam(name);
  return pw ? pw->pw_uid : 0;
}

// A folder made read-only by a bind mount over itself (root alone may
// write to a folder whatever its mode says), for the object's lifetime.
class ReadOnly {
 public:
  explicit ReadOnly(const std::string& folder) : folder_(folder) {
    ok_ = run({"mount", "--bind", folder, folder}).status == 0;
    if (ok_ && run({"mount", "-o", "remount,bind,ro", folder}).status != 0) {
      run({"umount", folder});
      ok_ = false;
    }
  }
  ~ReadOnly() {
    if (ok_) run({"umount", folder_});
  }
  ReadOnly(const ReadOnly&) = delete;
  ReadOnly& operator=(const ReadOnly&) = delete;
  bool ok() const { return ok_; }

 private:
  std::string folder_;
  bool ok_ = false;
};

class AllOrNothing : public SmbdTest {
 protected:
  RunResult connect(char letter, const std::vector<std::string>& more = {}) {
    std::vector<std::string> args{std::string(1, letter) + ":", kShare, kAlice.password, kAsAlice};
    args.insert(args.end(), more.begin(), more.end());
    return tavu(args);
  }

  // The runs with another environment.
  RunResult tavuwith(const std::map<std::string, std::string>& env,
                     const std::vector<std::string>& args, int timeout = 60) {
    RunOptions saved = options;
    for (const auto& [name, value] : env) options.env[name] = value;
    options.timeout_seconds = timeout;
    RunResult r = tavu(args);
    options = saved;
    return r;
  }

  std::string session() { return readfile(dir.file("run/tavu/connections")); }

  // The drive servers started from this test's runs that still live: the
  // sessions of the processes whose environment names the test's home
  // folder (a server's workers share its session, and keep it when the
  // server is gone).
  std::vector<pid_t> ours() { return sessionsof(processeswith("HOME=" + dir.file("home"))); }
};

// A run killed at each step between the mount and the moment its drive
// server hears that the row is on disk. Killed before the row is written,
// it leaves nothing: no server, no mount, no folder, no row. Killed after,
// the drive is whole: mounted, served and listed.
TEST_F(AllOrNothing, RunKilledBetweenMountAndCommit) {
  const struct {
    const char* step;
    bool kept;
  } steps[] = {
      {"mount", false},     // the server is still mounting
      {"mounted", false},   // the folder answers; nothing recorded
      {"session", true},    // the session row is on disk, the profile not yet
      {"recorded", true},   // both on disk; the server not told yet
  };
  const std::string x = drivefolder('X');
  for (const auto& s : steps) {
    SCOPED_TRACE(s.step);
    RunResult r = tavuwith({{"TAVU_TEST_KILL_AT", s.step}}, {"x:", kShare, kAlice.password, kAsAlice});
    ASSERT_EQ(r.status, 128 + 9) << "not killed at the step: " << r.out << r.err;
    if (!s.kept) {
      // From the drive's side: its server ends and takes its folder along.
      // The folder goes with the server, a moment after the unmount.
      // A loaded machine may take a while to end it; a drive left behind
      // stays for good.
      EXPECT_TRUE(waitfor([&] { return ours().empty() && !drivemountedat(x) && !exists(x); },
                          30000))
          << "a drive was left: server " << (ours().empty() ? "gone" : "running") << ", "
          << (drivemountedat(x) ? "mounted" : "not mounted") << ", folder "
          << (exists(x) ? "there" : "gone");
      EXPECT_EQ(session().find("X:"), std::string::npos) << session();
      // The server ended by itself: it took its state file and socket along.
      for (const std::string& name : listdir(dir.file("run/tavu")))
        EXPECT_NE(name.rfind("drive-", 0), 0u) << name << " left in the run folder";
      RunResult status = tavu({"x:"});
      EXPECT_NE(status.out.find("Drive X: is not connected to a network"), std::string::npos)
          << status.out;
      continue;
    }
    // Still served a while after the run's end: the server found its row.
    usleep(500000);
    EXPECT_TRUE(drivemountedat(x));
    EXPECT_EQ(ours().size(), 1u);
    EXPECT_EQ(readfile(x + "/file.txt"), "hello\n");
    EXPECT_EQ(session().rfind("tavu-connections 2\nX:\t" + kShare + "\talice\t" + x + "\t", 0), 0u)
        << session();
    RunResult status = tavu({"x:"});
    EXPECT_NE(status.out.find("OK           X:     " + kShare), std::string::npos) << status.out;
    RunResult off = tavu({"x:", "x", "/d"});
    EXPECT_EQ(off.status, 0) << off.out << off.err;
    EXPECT_TRUE(waitfor([&] { return ours().empty(); }));
  }
  // The letter is free for a plain connect afterwards.
  RunResult r = connect('X');
  EXPECT_EQ(r.status, 0) << r.out << r.err;
}

// A pipe where a temporary file goes holds nothing up: it is removed and the
// connect (with its saved password and remembered letter) goes through. A
// folder there, which can't be removed, fails the table's write: the connect
// fails with the table's code, naming it, and leaves no drive.
TEST_F(AllOrNothing, SpecialFilesAtTheTemporaryPaths) {
  ASSERT_EQ(mkdir(dir.file("run/tavu").c_str(), 0700), 0);
  ASSERT_EQ(mkdir(dir.file("state").c_str(), 0700), 0);
  ASSERT_EQ(mkdir(dir.file("state/tavu").c_str(), 0700), 0);
  const std::vector<std::string> temps = {"run/tavu/connections.new", "state/tavu/remembered.new",
                                          "tavu.ini.new"};
  for (const std::string& t : temps) ASSERT_EQ(mkfifo(dir.file(t).c_str(), 0600), 0) << t;
  RunResult r = tavuwith({}, {"x:", kShare, kAlice.password, kAsAlice, "/save"}, 20);
  ASSERT_EQ(r.status, 0) << "held up: " << r.out << r.err;
  EXPECT_TRUE(drivemountedat(drivefolder('X')));
  EXPECT_NE(session().find("X:\t" + kShare), std::string::npos);
  EXPECT_NE(readfile(dir.file("state/tavu/remembered")).find("X:\t" + kShare), std::string::npos);
  EXPECT_NE(readfile(dir.file("tavu.ini")).find("[Access]"), std::string::npos);
  for (const std::string& t : temps) EXPECT_FALSE(exists(dir.file(t))) << t;

  ASSERT_EQ(mkdir(dir.file("run/tavu/connections.new").c_str(), 0700), 0);
  r = connect('Y');
  EXPECT_EQ(r.status, 1208 & 0xff) << r.out;
  EXPECT_EQ(r.err, "Error: the connection table " + dir.file("run/tavu/connections") +
                       " can't be written\n");
  EXPECT_TRUE(waitfor([&] { return ours().size() == 1 && !drivemountedat(drivefolder('Y')); }));
  EXPECT_FALSE(exists(drivefolder('Y')));
  EXPECT_EQ(session().find("Y:"), std::string::npos);
}

// '* /d' over a table folder that can't be written: each letter it could not
// disconnect is named, the run ends with the table's code and names the
// file, and nothing is taken down whose row would stay.
TEST_F(AllOrNothing, DisconnectAllOnAReadOnlyTableFolder) {
  ASSERT_EQ(connect('X').status, 0);
  ASSERT_EQ(connect('Y').status, 0);
  const std::string before = session();
  {
    ReadOnly ro(dir.file("run/tavu"));
    if (!ro.ok()) GTEST_SKIP() << "no bind mounts here";
    RunResult r = tavu({"*", "x", "/d"});
    EXPECT_EQ(r.status, 1208 & 0xff);
    EXPECT_EQ(r.out,
              "Error: drive X: could not be disconnected: (1208) An unknown error occurred on the "
              "network\n");
    EXPECT_EQ(r.err, "Error: the connection table " + dir.file("run/tavu/connections") +
                         " can't be written\n");
    EXPECT_NE(readfile(dir.file("tavu.csv")).find("\"1208\",\"Failure\",\"Unmap\",\"*\""),
              std::string::npos);
    EXPECT_EQ(session(), before);
    EXPECT_TRUE(drivemountedat(drivefolder('X')));
    EXPECT_TRUE(drivemountedat(drivefolder('Y')));
  }
  RunResult r = tavu({"*", "x", "/d"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "Drive X: was disconnected successfully\nDrive Y: was disconnected successfully\n");
}

// '*' over a damaged session table answers as a connect to one letter does:
// 1208 at once, the file named, nothing contacted or made.
TEST_F(AllOrNothing, NextFreeLetterOverADamagedTable) {
  ASSERT_EQ(mkdir(dir.file("run/tavu").c_str(), 0700), 0);
  const std::string damaged = "tavu-connections 1\nE:\tcut short";
  writefile(dir.file("run/tavu/connections"), damaged);
  const std::string err =
      "Error: the connection table " + dir.file("run/tavu/connections") + " can't be read\n";
  for (const char* drive : {"*", "x:"}) {
    SCOPED_TRACE(drive);
    RunResult r = tavu({drive, kShare, kAlice.password, kAsAlice});
    EXPECT_EQ(r.status, 1208 & 0xff);
    EXPECT_EQ(r.out.rfind("Error: (1208) An unknown error occurred on the network\n", 0), 0u)
        << r.out;
    EXPECT_EQ(r.err, err);
  }
  EXPECT_FALSE(exists(dir.file("home/drives")));
  EXPECT_EQ(readfile(dir.file("run/tavu/connections")), damaged);
  // Every try was one: one Failure row each, with the drive asked for.
  std::string log = readfile(dir.file("tavu.csv"));
  EXPECT_NE(log.find("\"1208\",\"Failure\",\"Map\",\"*\""), std::string::npos) << log;
}

// A tavu.ini beside the program that another user owns, in a folder anybody
// may write to: not read (its LogFile would send the log where that user
// chose), said on standard error, and the user's own folders used instead.
TEST_F(AllOrNothing, SettingsFileOfAnotherUserIsIgnored) {
  const uid_t bob = uidof(("tavutest_" + std::string(kBob.name)).c_str());
  if (bob == 0) GTEST_SKIP() << "no second account";
  const std::string shared = dir.file("shared");
  ASSERT_EQ(mkdir(shared.c_str(), 0777), 0);
  ASSERT_EQ(chmod(shared.c_str(), 0777), 0);
  const std::string copy = installtavu(shared);
  const std::string planted = dir.file("planted.csv");
  writefile(shared + "/tavu.ini", "[Config]\r\nLogFile=" + planted + "\r\nQuietMode=yes\r\n");
  ASSERT_EQ(chown((shared + "/tavu.ini").c_str(), bob, static_cast<gid_t>(-1)), 0);

  RunResult r = run({copy, "/i"}, options);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "Warning: " + shared +
                       "/tavu.ini is ignored: another user can change it or its folder\n");
  EXPECT_NE(r.out.find("Config file:                " + dir.file("home/.config/tavu/tavu.ini")),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("Quiet mode ON?:             False"), std::string::npos) << r.out;
  r = run({copy, "e:"}, options);
  EXPECT_FALSE(exists(planted));
  EXPECT_NE(readfile(dir.file("state/tavu/tavu.csv")).find("Drive status"), std::string::npos);
  // The folder itself, even without a settings file, is not the user's.
  ASSERT_EQ(unlink((shared + "/tavu.ini").c_str()), 0);
  r = run({copy, "/i"}, options);
  EXPECT_EQ(r.err, "");
  EXPECT_NE(r.out.find("Logging to:                 " + dir.file("state/tavu/tavu.csv")),
            std::string::npos)
      << r.out;
}

// User folders that can't be made are named, and the files are not used:
// never the program's folder instead.
TEST_F(AllOrNothing, UserFoldersThatCannotBeMade) {
  const std::string progdir = dir.file("prog");
  ASSERT_EQ(mkdir(progdir.c_str(), 0755), 0);
  const std::string copy = installtavu(progdir);
  ASSERT_EQ(chown(progdir.c_str(), uidof("nobody") ? uidof("nobody") : 65534, static_cast<gid_t>(-1)), 0);
  writefile(dir.file("blocked"), "a file where the folders go");
  RunOptions o = options;
  o.env["XDG_CONFIG_HOME"] = dir.file("blocked/config");
  o.env["XDG_STATE_HOME"] = dir.file("blocked/state");
  RunResult r = run({copy, "/i"}, o);
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("Config file:                \n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Logging events ON?:         False\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.err, "Warning: the folder " + dir.file("blocked/config/tavu") +
                       " can't be made: the settings file is not used\n"
                       "Warning: the folder " + dir.file("blocked/state/tavu") +
                       " can't be made: the log is not written\n");
  EXPECT_EQ(listdir(progdir), std::vector<std::string>{"tavu"});
}

// Connecting one remote without a letter again and again leaves one row;
// disconnecting every letter leaves it alone.
TEST_F(AllOrNothing, RepeatedConnectsWithoutALetterLeaveOneRow) {
  for (int i = 0; i < 3; ++i) ASSERT_EQ(connect('E', {"/nodrive"}).status, 0);
  const std::string one = "tavu-connections 1\n\t" + kShare + "\talice\n";
  EXPECT_EQ(session(), one);
  EXPECT_EQ(tavu({"*", "x", "/d"}).status, 0);
  EXPECT_EQ(session(), one);
}

// A run whose only job is to store a setting fails when the settings folder
// is read-only; beside a connect, the connect's result stands.
TEST_F(AllOrNothing, SettingOnReadOnlyFolder) {
  const std::string progdir = dir.file("ro");
  ASSERT_EQ(mkdir(progdir.c_str(), 0700), 0);
  const std::string copy = installtavu(progdir);
  writefile(progdir + "/tavu.ini", "[Config]\r\nQuietMode=False\r\n");
  ReadOnly ro(progdir);
  if (!ro.ok()) GTEST_SKIP() << "no bind mounts here";
  const std::string ini = progdir + "/tavu.ini";
  RunResult r = run({copy, "/persistent:yes"}, options);
  EXPECT_EQ(r.status, 29);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Error: the settings could not be written to " + ini + "\n");
  r = run({copy, "/q"}, options);
  EXPECT_EQ(r.status, 29);
  r = run({copy, "x:", kShare, kAlice.password, kAsAlice, "/p"}, options);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.err, "Warning: the settings could not be written to " + ini + "\n");
  EXPECT_EQ(readfile(ini), "[Config]\r\nQuietMode=False\r\n");
}

// Without XDG_RUNTIME_DIR the session table's folder is tavu-<uid> in the
// temporary folder; one that is not the user's with mode 0700 (another user
// made it first) fails every run that needs it with one line that names it
// and what to do, and is left as it is.
TEST_F(AllOrNothing, TakenRunTimeFolder) {
  const std::string tmp = dir.file("tmp");
  ASSERT_EQ(mkdir(tmp.c_str(), 01777), 0);
  const std::string folder = tmp + "/tavu-" + std::to_string(geteuid());
  const std::string err = "Error: the folder " + folder +
                          " is not yours with mode 0700 (another user may have made it): set "
                          "XDG_RUNTIME_DIR to a folder of your own\n";
  const std::map<std::string, std::string> env = {{"XDG_RUNTIME_DIR", ""}, {"TMPDIR", tmp}};
  const uid_t bob = uidof(("tavutest_" + std::string(kBob.name)).c_str());
  const struct {
    const char* what;
    mode_t mode;
    uid_t owner;
  } cases[] = {{"the user's, open to others", 0755, geteuid()}, {"another user's", 0700, bob}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.owner == 0 && geteuid() == 0 && c.mode == 0700) continue;  // no second account
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    ASSERT_EQ(chmod(folder.c_str(), c.mode), 0);
    ASSERT_EQ(chown(folder.c_str(), c.owner, static_cast<gid_t>(-1)), 0);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"x:", kShare, kAlice.password, kAsAlice},
          std::vector<std::string>{}, std::vector<std::string>{"x:", "x", "/d"}}) {
      SCOPED_TRACE(args.empty() ? "(status)" : args.back());
      RunResult r = tavuwith(env, args);
      EXPECT_EQ(r.status, 1208 & 0xff) << r.out;
      EXPECT_EQ(r.err, err);
    }
    EXPECT_EQ(listdir(folder), std::vector<std::string>{});
    EXPECT_FALSE(drivemountedat(drivefolder('X')));
    struct stat st;
    ASSERT_EQ(stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.mode);
    EXPECT_EQ(st.st_uid, c.owner);
    ASSERT_EQ(rmdir(folder.c_str()), 0);
  }
}

// The smaller refusals, each a line saying why and its code.
TEST_F(AllOrNothing, SmallerRefusals) {
  const std::string longlog = "/log=" + dir.file(std::string(300, 'l'));
  const std::string longconfig = "/config=" + dir.file(std::string(300, 'c'));
  const struct {
    const char* what;
    std::vector<std::string> args;
    int status;
    std::string out;
  } cases[] = {
      {"/restore with a drive", {"/restore", "x:"}, 1,
       "Syntax error: /RESTORE takes no drive or path: use Tavu /? for help\n"},
      {"/restore with a path", {"x:", kShare, "/restore"}, 1,
       "Syntax error: /RESTORE takes no drive or path: use Tavu /? for help\n"},
      {"/log too long", {longlog, "x:"}, 1,
       "Syntax error: The log file path is longer than 260 characters: use Tavu /? for help\n"},
      {"/config too long", {longconfig, "/q", "x:", kShare}, 1,
       "Syntax error: The settings file path is longer than 260 characters: use Tavu /? for "
       "help\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RunResult r = tavu(c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
  }
  // Nothing was written at a path cut short.
  for (const std::string& name : listdir(dir.path()))
    EXPECT_TRUE(name.rfind("llll", 0) != 0 && name.rfind("cccc", 0) != 0) << name;
  EXPECT_FALSE(drivemountedat(drivefolder('X')));

  // No FUSE is not waited for: it won't come by itself.
  RunOptions o = options;
  o.timeout_seconds = 20;
  RunResult r = run({"unshare", "--mount", "--propagation", "private", "sh", "-c",
                     "mount -t tmpfs tmpfs /dev && mknod -m 666 /dev/null c 1 3 && exec \"$0\" "
                     "\"$@\"",
                     exe, "x:", kShare, kAlice.password, kAsAlice, "/wait=60"},
                    o);
  EXPECT_EQ(r.status, 1222 % 256) << "waited for FUSE: " << r.out;
}

}  // namespace
}  // namespace tavu::test
