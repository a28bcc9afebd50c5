// The connection tables on real files, and the provider calls built on them.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "platform/backend.h"
#include "platform/posix/base/conntable-posix.h"
#include "support/env.h"
#include "support/testsupport.h"
#include "text/text.h"

namespace tavu {
namespace {

using conntable::ConnEntry;
using conntable::Entries;
using conntable::Table;
using test::inchild;
using test::readfile;
using test::ScopedEnv;
using test::TempDir;
using test::writefile;

int modeof(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return -1;
  return static_cast<int>(st.st_mode & 07777);
}

bool exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// A connection asked for, and the code it must get.
struct ConnectCase {
  const char* local;
  const char* remote;
  const char* user;
  int32_t rc;
};

const char* kSessionHeader = "tavu-connections 1\n";
const char* kProfileHeader = "tavu-remembered 1\n";

class ConnTable : public testing::Test {
 protected:
  ConnTable()
      : runtime_(dir_.file("run")),
        state_(dir_.file("state")),
        runenv_("XDG_RUNTIME_DIR", runtime_.c_str()),
        stateenv_("XDG_STATE_HOME", state_.c_str()) {
    mkdir(runtime_.c_str(), 0700);
  }

  std::string sessionfile() const { return runtime_ + "/tavu/connections"; }
  std::string profilefile() const { return state_ + "/tavu/remembered"; }

  // Writes the two tables in their file format.
  void lay(const std::string& session, const std::string& profile) {
    mkdir((runtime_ + "/tavu").c_str(), 0700);
    mkdir(state_.c_str(), 0700);
    mkdir((state_ + "/tavu").c_str(), 0700);
    writefile(sessionfile(), kSessionHeader + session);
    writefile(profilefile(), kProfileHeader + profile);
  }

  // getconnection's code and remote name.
  static std::pair<int32_t, std::string> get(const char* local) {
    char buf[300] = "";
    uint32_t len = sizeof buf;
    int32_t rc = posix::getconnection(local, buf, &len);
    return {rc, buf};
  }

  TempDir dir_;
  std::string runtime_;
  std::string state_;

 private:
  ScopedEnv runenv_;
  ScopedEnv stateenv_;
};

// ---------------------------------------------------------------- places

TEST_F(ConnTable, FilesFoldersAndFormat) {
  ASSERT_EQ(conntable::commit("e:", "\\\\srv\\data", "bob", true), 0);
  ASSERT_EQ(conntable::commit("", "\\\\srv\\ipc", "BOB", true), 0);
  EXPECT_EQ(readfile(sessionfile()), std::string(kSessionHeader) +
                                         "E:\t\\\\srv\\data\tbob\n"
                                         "\t\\\\srv\\ipc\tBOB\n");
  // A connection without a letter is never remembered.
  EXPECT_EQ(readfile(profilefile()), std::string(kProfileHeader) + "E:\t\\\\srv\\data\tbob\n");
  EXPECT_EQ(modeof(runtime_ + "/tavu"), 0700);
  EXPECT_EQ(modeof(state_ + "/tavu"), 0700);
  EXPECT_EQ(modeof(state_), 0700);
  EXPECT_EQ(modeof(sessionfile()), 0600);
  EXPECT_EQ(modeof(profilefile()), 0600);
  EXPECT_FALSE(exists(runtime_ + "/tavu/connections.new"));
}

TEST_F(ConnTable, FallbackLocations) {
  std::string uid = std::to_string(geteuid());
  {
    ScopedEnv run("XDG_RUNTIME_DIR", nullptr);
    ScopedEnv tmp("TMPDIR", dir_.path().c_str());
    EXPECT_EQ(conntable::tabledir(Table::session), dir_.path() + "/tavu-" + uid);
    ASSERT_EQ(conntable::commit("F:", "\\\\srv\\f", "", false), 0);
    EXPECT_EQ(modeof(dir_.path() + "/tavu-" + uid), 0700);
  }
  {
    ScopedEnv run("XDG_RUNTIME_DIR", "relative/run");  // not absolute: ignored
    ScopedEnv tmp("TMPDIR", nullptr);
    EXPECT_EQ(conntable::tabledir(Table::session), "/tmp/tavu-" + uid);
  }
  ScopedEnv st("XDG_STATE_HOME", nullptr);
  ScopedEnv home("HOME", "/home/someone");
  EXPECT_EQ(conntable::tabledir(Table::profile), "/home/someone/.local/state/tavu");
}

// ------------------------------------------------------- getconnection

TEST_F(ConnTable, GetConnectionAnswers) {
  lay("E:\t\\\\srv\\data\t\n", "E:\t\\\\srv\\data\t\nG:\t\\\\old\\share\tbob\n");
  struct Case {
    const char* local;
    int32_t rc;
    const char* remote;
  } cases[] = {
      {"E:", 0, "\\\\srv\\data"},    {"e:", 0, "\\\\srv\\data"}, {"G:", 1201, "\\\\old\\share"},
      {"H:", 2250, ""},              {"1:", 1200, ""},           {"E", 1200, ""},
      {"E:\\", 1200, ""},
  };
  for (const Case& c : cases) {
    auto [rc, remote] = get(c.local);
    EXPECT_EQ(rc, c.rc) << c.local;
    EXPECT_EQ(remote, c.remote) << c.local;
  }
}

TEST_F(ConnTable, GetConnectionTellsTheNeededCount) {
  std::string remote = "\\\\srv\\" + std::string(300, 'r');
  lay("", "K:\t" + remote + "\t\n");
  std::vector<char> buf(400, ' ');
  uint32_t len = 260;
  EXPECT_EQ(posix::getconnection("K:", buf.data(), &len), kErrorMoreData);
  EXPECT_EQ(len, remote.size() + 1);
  EXPECT_EQ(buf[0], ' ');  // nothing written
  len = static_cast<uint32_t>(remote.size());  // one short of the terminator
  EXPECT_EQ(posix::getconnection("K:", buf.data(), &len), kErrorMoreData);
  len = static_cast<uint32_t>(remote.size() + 1);
  EXPECT_EQ(posix::getconnection("K:", buf.data(), &len), kErrorConnectionUnavail);
  EXPECT_EQ(std::string(buf.data()), remote);
}

TEST_F(ConnTable, NothingRecordedYet) {
  EXPECT_EQ(get("E:").first, kErrorNotConnected);
  EXPECT_EQ(posix::cancelconnection("E:", 0, 0), kErrorNotConnected);
  Entries entries{{"X:", "\\\\a\\b", ""}};
  EXPECT_EQ(conntable::loadtable(Table::profile, &entries), 0);
  EXPECT_TRUE(entries.empty());
  EXPECT_FALSE(exists(state_ + "/tavu"));  // reading makes no folder
}

// ---------------------------------------------------- cancelconnection

TEST_F(ConnTable, CancelConnection) {
  struct Case {
    const char* name;
    uint32_t flags;
    int32_t rc;
    const char* session;  // table bodies after the call
    const char* profile;
  } cases[] = {
      // Connected and remembered: the profile keeps it unless asked.
      {"e:", 0, 0, "", "E:\t\\\\srv\\data\t\nG:\t\\\\old\\share\t\n"},
      {"E:", 1, 0, "", "G:\t\\\\old\\share\t\n"},
      // Only remembered: forgotten with the profile flag, else not connected.
      {"G:", 1, 0, "E:\t\\\\srv\\data\t\n", "E:\t\\\\srv\\data\t\n"},
      {"G:", 0, 2250, "E:\t\\\\srv\\data\t\n", "E:\t\\\\srv\\data\t\nG:\t\\\\old\\share\t\n"},
      // Neither.
      {"H:", 1, 2250, "E:\t\\\\srv\\data\t\n", "E:\t\\\\srv\\data\t\nG:\t\\\\old\\share\t\n"},
      {"", 1, 2250, "E:\t\\\\srv\\data\t\n", "E:\t\\\\srv\\data\t\nG:\t\\\\old\\share\t\n"},
  };
  for (const Case& c : cases) {
    lay("E:\t\\\\srv\\data\t\n", "E:\t\\\\srv\\data\t\nG:\t\\\\old\\share\t\n");
    EXPECT_EQ(posix::cancelconnection(c.name, c.flags, 0), c.rc) << c.name << c.flags;
    EXPECT_EQ(readfile(sessionfile()), kSessionHeader + std::string(c.session)) << c.name;
    EXPECT_EQ(readfile(profilefile()), kProfileHeader + std::string(c.profile)) << c.name;
  }
}

TEST_F(ConnTable, DisconnectedRememberedDriveShowsUnavailable) {
  ASSERT_EQ(conntable::commit("E:", "\\\\srv\\data", "", true), 0);
  EXPECT_EQ(get("E:").first, 0);
  EXPECT_EQ(posix::cancelconnection("E:", 0, 0), 0);
  EXPECT_EQ(get("E:"), std::make_pair(int32_t{1201}, std::string("\\\\srv\\data")));
  EXPECT_EQ(conntable::commit("E:", "\\\\srv\\data", "", false), 0);  // reconnects
  EXPECT_EQ(get("E:").first, 0);
}

// Reconnecting a remembered drive leaves the profile's file alone; another
// resource or user for the letter replaces its entry.
TEST_F(ConnTable, ProfileWrittenOnlyWhenItChanges) {
  lay("", "E:\t\\\\srv\\data\tbob\nG:\t\\\\old\\share\t\n");
  auto inode = [this] {
    struct stat st;
    return stat(profilefile().c_str(), &st) == 0 ? st.st_ino : 0;
  };
  const ino_t laid = inode();
  ASSERT_EQ(conntable::commit("e:", "\\\\srv\\data", "bob", true), 0);
  EXPECT_EQ(inode(), laid);
  ASSERT_EQ(posix::cancelconnection("E:", 0, 0), 0);
  ASSERT_EQ(conntable::commit("E:", "\\\\srv\\data", "alice", true), 0);
  EXPECT_NE(inode(), laid);
  EXPECT_EQ(readfile(profilefile()),
            std::string(kProfileHeader) + "G:\t\\\\old\\share\t\nE:\t\\\\srv\\data\talice\n");
}

// ------------------------------------------------------- connect checks

TEST_F(ConnTable, ConnectChecks) {
  char me[257] = "";
  ASSERT_TRUE(nativeos().logonuser(me, sizeof me));
  std::string upperme = me;
  for (char& ch : upperme) ch = upperch(ch);

  lay("E:\t\\\\SRV\\data\t\n\t\\\\other\\x\tbob\n", "G:\t\\\\old\\share\t\n");
  const ConnectCase cases[] = {
      {"e:", "\\\\new\\x", nullptr, 85},          // letter connected
      {"G:", "\\\\new\\x", nullptr, 1202},        // remembered for another resource
      {"g:", "\\\\OLD\\SHARE", nullptr, 0},       // remembered for this one
      {"F:", "\\\\srv\\other", "alice", 1219},    // server used by the logged-on user
      {"F:", "\\\\srv\\other", upperme.c_str(), 0},  // ... who is this user
      {"F:", "\\\\srv\\other", "", 0},
      {"F:", "\\\\Other\\y", "BOB", 0},
      {"F:", "\\\\other\\y", nullptr, 1219},
      {"", "\\\\other\\y", "bob", 0},
      {"F", "\\\\new\\x", nullptr, 1200},
      {"1:", "\\\\new\\x", nullptr, 1200},
      {"F:", "", nullptr, 67},
      {"F:", nullptr, nullptr, 67},
      {"F:", "\\\\new\\x\ty", nullptr, 67},
      {"F:", "\\\\new\\x", "bob\nF:", 2202},
  };
  std::string session = readfile(sessionfile()), profile = readfile(profilefile());
  for (const ConnectCase& c : cases) {
    EXPECT_EQ(conntable::precheck(c.local, c.remote, c.user), c.rc)
        << c.local << " " << (c.remote ? c.remote : "(null)");
    if (c.rc != 0) {
      EXPECT_EQ(conntable::commit(c.local, c.remote, c.user, true), c.rc);
      EXPECT_EQ(readfile(sessionfile()), session);
      EXPECT_EQ(readfile(profilefile()), profile);
    }
  }
}

// A drive given new credentials (or a new server) keeps its row: the user
// and mount change, under the same checks as a new connection.
TEST_F(ConnTable, RebindChangesTheLettersRowOnly) {
  lay("E:\t\\\\srv\\data\talice\n\t\\\\other\\x\tbob\n", "");
  const conntable::Mount mount{"/home/u/drives/E", 42, 4242};
  const ConnectCase cases[] = {
      {"f:", "\\\\srv\\data", "carol", 2250},    // no such letter
      {"e:", "\\\\srv\\other", "carol", 2250},   // the letter holds another share
      {"e:", "\\\\SRV\\DATA", "carol", 0},       // another user, same share
      {"e:", "\\\\srv\\data", "alice", 0},
  };
  for (const ConnectCase& c : cases) {
    std::string before = readfile(sessionfile());
    EXPECT_EQ(conntable::rebind(c.local, c.remote, c.user, mount), c.rc) << c.local << c.remote;
    if (c.rc != 0) {
      EXPECT_EQ(readfile(sessionfile()), before);
    }
  }
  Entries session;
  ASSERT_EQ(conntable::loadtable(Table::session, &session), 0);
  ASSERT_EQ(session.size(), 2u);
  EXPECT_EQ(session[0], (ConnEntry{"E:", "\\\\srv\\data", "alice", mount}));
  EXPECT_EQ(session[1].user, "bob");
  // A server held under another user name: 1219, as for a new connection.
  lay("E:\t\\\\srv\\data\talice\nF:\t\\\\srv\\other\talice\n", "");
  EXPECT_EQ(conntable::rebind("E:", "\\\\srv\\data", "carol", {}), 1219);
  EXPECT_EQ(conntable::rebind("E:", "\\\\srv\\data", "ALICE", {}), 0);
}

TEST_F(ConnTable, UpdateTableWritesOnlyGoodChanges) {
  lay("E:\t\\\\srv\\data\t\n", "");
  std::string before = readfile(sessionfile());
  auto add = [](ConnEntry e) {
    return [e](Entries& entries) {
      entries.push_back(e);
      return 0;
    };
  };
  EXPECT_EQ(conntable::updatetable(Table::session, [](Entries& e) {
              e.clear();
              return 1219;
            }),
            1219);  // the function's refusal: nothing written
  EXPECT_EQ(conntable::updatetable(Table::session, add({"E:", "\\\\x\\y", ""})), 1208);
  EXPECT_EQ(conntable::updatetable(Table::session, add({"F:", "\\\\x\\y\n", ""})), 67);
  EXPECT_EQ(conntable::updatetable(Table::profile, add({"", "\\\\x\\y", ""})), 1205);
  EXPECT_EQ(readfile(sessionfile()), before);
  EXPECT_EQ(conntable::updatetable(Table::session, add({"F:", "\\\\x\\y", "u"})), 0);
  EXPECT_EQ(readfile(sessionfile()), before + "F:\t\\\\x\\y\tu\n");
}

// ------------------------------------------------------------- drives

TEST_F(ConnTable, DrivesRecordTheirServer) {
  const std::string folder = dir_.file("drives-E");
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  // This process with another start time: a server that has ended.
  const std::string pid = std::to_string(getpid());
  conntable::Mount mount{folder, getpid(), 1};
  ASSERT_EQ(conntable::commit("E:", "\\\\srv\\data", "bob", true, mount), 0);
  ASSERT_EQ(conntable::commit("F:", "\\\\srv\\f", "bob", false), 0);
  EXPECT_EQ(readfile(sessionfile()), "tavu-connections 2\n"
                                     "E:\t\\\\srv\\data\tbob\t" + folder + "\t" + pid + "\t1\n"
                                     "F:\t\\\\srv\\f\tbob\n");
  // The profile keeps its format: the folder belongs to the session.
  EXPECT_EQ(readfile(profilefile()), std::string(kProfileHeader) + "E:\t\\\\srv\\data\tbob\n");
  // The server has ended: the row stays, unavailable, until disconnected.
  EXPECT_EQ(get("E:"), std::make_pair(1201, std::string("\\\\srv\\data")));
  EXPECT_EQ(get("F:").first, 0);
  EXPECT_EQ(posix::cancelconnection("E:", 0, 0), 0);
  EXPECT_FALSE(exists(folder));
  EXPECT_EQ(readfile(sessionfile()), std::string(kSessionHeader) + "F:\t\\\\srv\\f\tbob\n");
  // A folder is only recorded with its letter.
  EXPECT_EQ(conntable::commit("", "\\\\srv\\g", "bob", false, mount), 1200);
}

// ------------------------------------------------------- damaged tables

TEST_F(ConnTable, DamagedTableIsReportedAndLeftAlone) {
  const std::string damaged[] = {
      "",                                          // empty file
      "tavu-connections 3\nE:\t\\\\s\\x\t\n",      // unknown version
      "tavu-connections 1\nE:\t\\\\s\\x\t\t/d/E\t1\t2\n",  // a folder in version 1
      "tavu-connections 2\nE:\t\\\\s\\x\t\t/d/E\tx\t2\n",  // pid not a number
      "tavu-connections 2\nE:\t\\\\s\\x\t\t/d/E\t1\t-2\n", // start time not a number
      "tavu-connections 2\nE:\t\\\\s\\x\t\t/d/E\t08\t2\n", // pid with a leading zero
      "tavu-connections 2\nE:\t\\\\s\\x\t\t/d/E\t8\t02\n", // start with a leading zero
      "tavu-connections 2\nE:\t\\\\s\\x\t\t/d/E\t1\n",     // five fields
      "tavu-connections 2\nE:\t\\\\s\\x\t\td/E\t1\t2\n",  // relative folder
      "tavu-connections 2\nE:\t\\\\s\\x\t\t/d/E\t0\t2\n",  // no pid
      "tavu-connections 2\n\t\\\\s\\x\t\t/d/E\t1\t2\n",   // a folder without a letter
      "E:\t\\\\s\\x\t\n",                          // no header
      "tavu-connections 1\nE:\t\\\\s\\x\t",        // last line cut short
      "tavu-connections 1\nE:\t\\\\s\\x\n",        // two fields
      "tavu-connections 1\nE:\t\\\\s\\x\tu\tv\n",  // four fields
      "tavu-connections 1\ne:\t\\\\s\\x\t\n",      // lower-case letter
      "tavu-connections 1\nE\t\\\\s\\x\t\n",       // no colon
      "tavu-connections 1\nE:\t\t\n",              // no remote name
      "tavu-connections 1\nE:\t\\\\s\\x\t\nE:\t\\\\t\\y\t\n",  // letter twice
      "tavu-connections 1\nE:\t\\\\s\\x\r\t\n",    // control character
  };
  for (const std::string& text : damaged) {
    lay("", "G:\t\\\\old\\share\t\n");
    writefile(sessionfile(), text);
    EXPECT_EQ(get("E:").first, 1208) << text;
    EXPECT_EQ(get("G:").first, 1208) << text;
    EXPECT_EQ(posix::cancelconnection("E:", 1, 0), 1208) << text;
    EXPECT_EQ(conntable::precheck("F:", "\\\\n\\x", nullptr), 1208) << text;
    EXPECT_EQ(conntable::commit("F:", "\\\\n\\x", nullptr, true), 1208) << text;
    EXPECT_EQ(readfile(sessionfile()), text);
    EXPECT_EQ(readfile(profilefile()), std::string(kProfileHeader) + "G:\t\\\\old\\share\t\n");
  }
}

// A table or a lock file that is a pipe is damaged, and is reported at once
// rather than waited on; so is a table far larger than any real one.
TEST_F(ConnTable, PipesAndHugeTablesAreDamaged) {
  auto status = [] { return get("E:").first == 1208 ? 0 : 1; };
  auto change = [] { return posix::cancelconnection("E:", 0, 0) == 1208 ? 0 : 1; };

  lay("", "");
  ASSERT_EQ(std::remove(sessionfile().c_str()), 0);
  ASSERT_EQ(mkfifo(sessionfile().c_str(), 0600), 0);
  EXPECT_EQ(inchild(status), 0) << "a pipe as the table";
  EXPECT_EQ(inchild(change), 0) << "a pipe as the table";
  ASSERT_EQ(std::remove(sessionfile().c_str()), 0);

  lay("E:\t\\\\srv\\share\t\n", "");  // a letter a table holds: its cancel takes the lock
  std::remove((runtime_ + "/tavu/connections.lock").c_str());
  ASSERT_EQ(mkfifo((runtime_ + "/tavu/connections.lock").c_str(), 0600), 0);
  EXPECT_EQ(inchild(change), 0) << "a pipe as the lock";
  ASSERT_EQ(std::remove((runtime_ + "/tavu/connections.lock").c_str()), 0);

  std::string rows;
  while (rows.size() <= (1u << 20)) rows += "\t\\\\srv\\" + std::string(100, 's') + "\t\n";
  lay(rows, "");
  EXPECT_EQ(get("E:").first, 1208) << "over 1 MiB";
  lay(rows.substr(0, rows.size() / 2), "");
  EXPECT_EQ(get("E:").first, kErrorNotConnected) << "half of that is a real table";
}

// A code of damage names the file behind it, and whether it failed to be
// read or to be written.
TEST_F(ConnTable, StoreTroubleNamesTheTable) {
  char text[4096] = "";
  lay("", "");
  writefile(sessionfile(), "tavu-connections 1\nE:\tcut short");
  EXPECT_TRUE(nativeos().storetrouble(1208, text, sizeof text));
  EXPECT_EQ(std::string(text), "the connection table " + sessionfile() + " can't be read");
  EXPECT_TRUE(nativeos().storetrouble(1205, text, sizeof text));
  EXPECT_EQ(std::string(text), "the connection table " + profilefile() + " can't be written");
  for (int32_t code : {0, 2250, 1201, 53})
    EXPECT_FALSE(nativeos().storetrouble(code, text, sizeof text)) << code;

  // A folder where the new table goes: it can't be written.
  lay("", "");
  ASSERT_EQ(mkdir((runtime_ + "/tavu/connections.new").c_str(), 0700), 0);
  EXPECT_EQ(conntable::commit("e:", "\\\\srv\\data", "", false), 1208);
  EXPECT_TRUE(nativeos().storetrouble(1208, text, sizeof text));
  EXPECT_EQ(std::string(text), "the connection table " + sessionfile() + " can't be written");
}

// Connecting a remote without a letter again, as the same user, leaves one
// row: the table does not grow with every such connect.
TEST_F(ConnTable, OneRowPerRemoteAndUserWithoutALetter) {
  lay("", "");
  for (const char* remote : {"\\\\srv\\ipc", "\\\\SRV\\IPC", "\\\\srv\\ipc"})
    ASSERT_EQ(conntable::commit("", remote, "bob", false), 0) << remote;
  ASSERT_EQ(conntable::commit("", "\\\\srv\\other", "BOB", false), 0);
  ASSERT_EQ(conntable::commit("", "\\\\srv2\\ipc", "", false), 0);
  ASSERT_EQ(conntable::commit("", "\\\\srv2\\ipc", nullptr, false), 0);
  EXPECT_EQ(readfile(sessionfile()), std::string(kSessionHeader) +
                                         "\t\\\\srv\\ipc\tbob\n"
                                         "\t\\\\srv\\other\tBOB\n"
                                         "\t\\\\srv2\\ipc\t\n");
}

// Without XDG_RUNTIME_DIR the session folder is in the shared temporary
// folder, where another user may have made it first: unless it is the
// user's with mode 0700 nothing is written there, and the trouble names the
// folder and what to do.
TEST_F(ConnTable, TakenSharedSessionFolderIsRefusedAndLeftAlone) {
  ScopedEnv run("XDG_RUNTIME_DIR", nullptr);
  ScopedEnv tmp("TMPDIR", dir_.path().c_str());
  const std::string folder = dir_.path() + "/tavu-" + std::to_string(geteuid());
  struct {
    const char* what;
    mode_t mode;
    uid_t owner;
  } cases[] = {
      {"others may read it", 0755, geteuid()},
      {"group may write to it", 0770, geteuid()},
      {"another user's", 0700, geteuid() == 0 ? 65534u : 0u},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    ASSERT_EQ(chmod(folder.c_str(), c.mode), 0);
    if (c.owner != geteuid() && chown(folder.c_str(), c.owner, static_cast<gid_t>(-1)) != 0) {
      rmdir(folder.c_str());
      continue;  // only root can give a folder away
    }
    EXPECT_EQ(conntable::commit("F:", "\\\\srv\\f", "", false), 1208);
    EXPECT_EQ(get("F:").first, 1208);
    EXPECT_EQ(test::listdir(folder), std::vector<std::string>{}) << "touched";
    char text[4096] = "";
    EXPECT_TRUE(nativeos().storetrouble(1208, text, sizeof text));
    EXPECT_EQ(std::string(text), "the folder " + folder +
                                     " is not yours with mode 0700 (another user may have made "
                                     "it): set XDG_RUNTIME_DIR to a folder of your own");
    ASSERT_EQ(rmdir(folder.c_str()), 0);
  }
  // The user's own, with mode 0700: used.
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  EXPECT_EQ(conntable::commit("F:", "\\\\srv\\f", "", false), 0);
}

TEST_F(ConnTable, DamagedProfileIsReportedAndLeftAlone) {
  const std::string text = "tavu-remembered 1\n\t\\\\s\\x\t\n";  // remembered without a letter
  lay("E:\t\\\\srv\\data\t\n", "");
  writefile(profilefile(), text);
  EXPECT_EQ(get("E:").first, 0);  // the session answers first
  EXPECT_EQ(get("G:").first, 1205);
  EXPECT_EQ(posix::cancelconnection("G:", 1, 0), 1205);
  EXPECT_EQ(posix::cancelconnection("E:", 1, 0), 1205);
  EXPECT_EQ(conntable::commit("F:", "\\\\n\\x", nullptr, false), 1205);
  EXPECT_EQ(readfile(profilefile()), text);
  EXPECT_EQ(readfile(sessionfile()), std::string(kSessionHeader) + "E:\t\\\\srv\\data\t\n");
}

TEST_F(ConnTable, UnsafeFoldersAreRefused) {
  std::string folder = runtime_ + "/tavu";
  // A symbolic link in place of the folder.
  TempDir elsewhere;
  ASSERT_EQ(symlink(elsewhere.path().c_str(), folder.c_str()), 0);
  EXPECT_EQ(get("E:").first, 1208);
  EXPECT_EQ(conntable::commit("F:", "\\\\n\\x", nullptr, false), 1208);
  EXPECT_FALSE(exists(elsewhere.file("connections")));
  ASSERT_EQ(unlink(folder.c_str()), 0);
  // A folder its group or others may write to: they could rewrite the
  // user's connections. Neither table is read or written there.
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  const std::string profilefolder = state_ + "/tavu";
  mkdir(state_.c_str(), 0700);
  mkdir(profilefolder.c_str(), 0700);
  ASSERT_EQ(chmod(profilefolder.c_str(), 0700), 0);
  for (mode_t mode : {0777, 0702, 0720, 0770, 0730}) {
    SCOPED_TRACE(testing::Message() << std::oct << mode);
    ASSERT_EQ(chmod(folder.c_str(), mode), 0);
    EXPECT_EQ(get("E:").first, 1208);
    EXPECT_EQ(conntable::commit("F:", "\\\\n\\x", nullptr, false), 1208);
    EXPECT_FALSE(exists(folder + "/connections"));
    ASSERT_EQ(chmod(folder.c_str(), 0700), 0);
    ASSERT_EQ(chmod(profilefolder.c_str(), mode), 0);
    EXPECT_EQ(get("G:").first, 1205);
    EXPECT_EQ(conntable::commit("G:", "\\\\n\\x", nullptr, true), 1205);
    EXPECT_FALSE(exists(profilefolder + "/remembered"));
    EXPECT_FALSE(exists(folder + "/connections"));
    ASSERT_EQ(chmod(profilefolder.c_str(), 0700), 0);
  }
  // A folder of another user.
  ASSERT_EQ(chmod(folder.c_str(), 0700), 0);
  if (geteuid() == 0) {
    ASSERT_EQ(chown(folder.c_str(), 65534, 65534), 0);
    EXPECT_EQ(conntable::commit("F:", "\\\\n\\x", nullptr, false), 1208);
    EXPECT_FALSE(exists(folder + "/connections"));
  }
}

// The profile can't be written after the session table took the new
// entry: the entry is taken back out, so the letter stays free.
TEST_F(ConnTable, FailedProfileWriteTakesTheSessionEntryBack) {
  lay("E:\t\\\\srv\\data\t\n", "G:\t\\\\old\\share\t\n");
  const std::string session = readfile(sessionfile());
  const std::string profile = readfile(profilefile());
  // The profile's temporary file can't be made: a folder holds its name.
  ASSERT_EQ(mkdir((state_ + "/tavu/remembered.new").c_str(), 0700), 0);
  EXPECT_EQ(conntable::commit("F:", "\\\\srv\\f", nullptr, true), 1205);
  EXPECT_EQ(readfile(sessionfile()), session);
  EXPECT_EQ(readfile(profilefile()), profile);
  EXPECT_EQ(get("F:").first, kErrorNotConnected);
  // Without the profile the same connection is made and kept.
  EXPECT_EQ(conntable::commit("F:", "\\\\srv\\f", nullptr, false), 0);
  EXPECT_EQ(get("F:").first, 0);
}

// ------------------------------------------------------------ parallel

// Runs fn in n child processes at once; returns their exit codes.
std::vector<int> inparallel(int n, int32_t (*fn)(int)) {
  std::vector<pid_t> pids;
  for (int i = 0; i < n; ++i) {
    pid_t pid = fork();
    if (pid == 0) _exit(static_cast<int>(fn(i) & 0xff));
    pids.push_back(pid);
  }
  std::vector<int> codes;
  for (pid_t pid : pids) {
    int status = 0;
    waitpid(pid, &status, 0);
    codes.push_back(WIFEXITED(status) ? WEXITSTATUS(status) : -1);
  }
  return codes;
}

TEST_F(ConnTable, ParallelWritersLoseNothing) {
  auto codes = inparallel(20, [](int i) {
    std::string local = std::string(1, static_cast<char>('C' + i)) + ":";
    std::string remote = "\\\\srv\\share" + std::to_string(i);
    return conntable::commit(local.c_str(), remote.c_str(), nullptr, true);
  });
  EXPECT_EQ(codes, std::vector<int>(20, 0));
  Entries session, profile;
  ASSERT_EQ(conntable::loadtable(Table::session, &session), 0);
  ASSERT_EQ(conntable::loadtable(Table::profile, &profile), 0);
  EXPECT_EQ(session.size(), 20u);
  EXPECT_EQ(profile.size(), 20u);
  for (int i = 0; i < 20; ++i) {
    std::string local = std::string(1, static_cast<char>('C' + i)) + ":";
    const ConnEntry* e = conntable::findletter(session, local);
    ASSERT_NE(e, nullptr) << local;
    EXPECT_EQ(e->remote, "\\\\srv\\share" + std::to_string(i));
    EXPECT_NE(conntable::findletter(profile, local), nullptr) << local;
  }
}

TEST_F(ConnTable, OneLetterGoesToOneOfParallelConnections) {
  auto codes = inparallel(12, [](int i) {
    std::string remote = "\\\\srv" + std::to_string(i) + "\\share";
    return conntable::commit("X:", remote.c_str(), nullptr, false);
  });
  int made = 0, refused = 0;
  for (int code : codes) {
    if (code == 0) ++made;
    if (code == kErrorAlreadyAssigned) ++refused;
  }
  EXPECT_EQ(made, 1);
  EXPECT_EQ(refused, 11);
  Entries session;
  ASSERT_EQ(conntable::loadtable(Table::session, &session), 0);
  EXPECT_EQ(session.size(), 1u);
}

}  // namespace
}  // namespace tavu
