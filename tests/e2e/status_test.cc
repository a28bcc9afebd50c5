// The status listing of the real executable, read from real connection
// tables in temporary folders.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "support/process.h"
#include "support/testsupport.h"
#include "support/texts.h"

namespace tavu::test {
namespace {

class Status : public testing::Test {
 protected:
  Status() : exe_(installtavu(bin_.path())) {
    mkdir(tables_.file("run").c_str(), 0700);
    mkdir(tables_.file("state").c_str(), 0700);
  }

  // Lays the tables in their file format: a session table and a profile.
  void lay(const std::string& session, const std::string& profile) {
    mkdir(tables_.file("run/tavu").c_str(), 0700);
    mkdir(tables_.file("state/tavu").c_str(), 0700);
    writefile(tables_.file("run/tavu/connections"), "tavu-connections 1\n" + session);
    writefile(tables_.file("state/tavu/remembered"), "tavu-remembered 1\n" + profile);
  }

  RunResult tavu(const std::vector<std::string>& args) {
    RunOptions options;
    options.cwd = bin_.path();
    options.env = {{"XDG_RUNTIME_DIR", tables_.file("run")},
                   {"XDG_STATE_HOME", tables_.file("state")}};
    std::vector<std::string> argv{exe_};
    argv.insert(argv.end(), args.begin(), args.end());
    return run(argv, options);
  }

  TempDir bin_;
  TempDir tables_;
  std::string exe_;
};

const std::string kRowE =
    "OK           E:     \\\\srv\\data                       Microsoft Windows Network\n";
const std::string kRowG =
    "Unavailable  G:     \\\\old\\share                      Microsoft Windows Network\n";

// The persistence line and the empty line after it.
bool persistenceline(const std::string& out, size_t at) {
  return out.compare(at, 26, "New Tavu connections will ") == 0 &&
         out.find("be remembered by Windows\n\n", at) != std::string::npos;
}

TEST_F(Status, AllDrivesWithConnectedAndRememberedRows) {
  lay("E:\t\\\\srv\\data\t\n", "E:\t\\\\srv\\data\t\nG:\t\\\\old\\share\tbob\n");
  RunResult r = tavu({});
  EXPECT_EQ(r.status, 0);
  ASSERT_EQ(r.out.rfind("Use Tavu /? for help\n", 0), 0u) << r.out;
  EXPECT_TRUE(persistenceline(r.out, 21)) << r.out;
  size_t table = r.out.find(kStatusHeader);
  ASSERT_NE(table, std::string::npos) << r.out;
  EXPECT_EQ(r.out.substr(table),
            kStatusHeader + kRowE + kRowG + "The command completed successfully\n");
}

TEST_F(Status, OneDrive) {
  lay("E:\t\\\\srv\\data\t\n", "G:\t\\\\old\\share\t\n");
  RunResult r = tavu({"g:"});
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(persistenceline(r.out, 0)) << r.out;
  size_t table = r.out.find(kStatusHeader);
  ASSERT_NE(table, std::string::npos) << r.out;
  // The dispatcher hands over the letter upper-cased.
  EXPECT_EQ(r.out.substr(table), kStatusHeader + kRowG);

  r = tavu({"h:"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.substr(r.out.find(kStatusHeader)), kStatusHeader + "Drive H: is not connected to a network\n");
}

TEST_F(Status, NoConnections) {
  for (bool laid : {false, true}) {
    if (laid) lay("", "");
    RunResult r = tavu({});
    EXPECT_EQ(r.status, 0);
    size_t table = r.out.find(kStatusHeader);
    ASSERT_NE(table, std::string::npos) << r.out;
    EXPECT_EQ(r.out.substr(table), kStatusHeader + "No active network connections found\n");
  }
}

TEST_F(Status, DisconnectKeepsOrForgetsTheRememberedDrive) {
  lay("E:\t\\\\srv\\data\t\n", "E:\t\\\\srv\\data\t\n");
  // Persistent connections on: the drive stays remembered.
  RunResult r = tavu({"e:", "x", "/d", "/persistent:yes"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("Drive E: was disconnected successfully\n"), std::string::npos) << r.out;
  r = tavu({"*"});
  EXPECT_NE(r.out.find("Unavailable  E:     \\\\srv\\data"), std::string::npos) << r.out;

  // Without them the profile forgets it too; then nothing is left to cancel.
  r = tavu({"e:", "x", "/d", "/persistent:no"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(readfile(tables_.file("state/tavu/remembered")), "tavu-remembered 1\n");
  r = tavu({"e:", "x", "/d"});
  EXPECT_EQ(r.status, 2250 & 0xff) << r.out;
  EXPECT_EQ(r.out.rfind("Error: (2250) You do not have a valid network connection\n", 0), 0u)
      << r.out;
}

// Every letter a table holds, and only those, in order from A: to Z:.
TEST_F(Status, DisconnectAllWithManyLetters) {
  std::string session, profile, all, connected;
  for (char c = 'C'; c <= 'V'; ++c) {  // 20 connected, every other one remembered
    std::string entry = std::string(1, c) + ":\t\\\\srv\\s" + c + "\t\n";
    session += entry;
    if (c % 2) profile += entry;
    connected += std::string("Drive ") + c + ": was disconnected successfully\n";
  }
  session += "\t\\\\srv\\ipc\t\n";  // no letter: never a drive
  profile += "X:\t\\\\srv\\x\t\nZ:\t\\\\srv\\z\t\n";  // only remembered
  all = connected + "Drive X: was disconnected successfully\n"
                    "Drive Z: was disconnected successfully\n";
  auto drivelines = [](const std::string& out) {
    std::string lines;
    for (size_t at = out.find("Drive "); at != std::string::npos; at = out.find("Drive ", at + 1))
      lines += out.substr(at, out.find('\n', at) + 1 - at);
    return lines;
  };

  // Persistent connections on: the profile keeps what it remembers, so the
  // letters it alone holds have nothing to cancel.
  lay(session, profile);
  RunResult r = tavu({"*", "x", "/d", "/persistent:yes"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(drivelines(r.out), connected);
  EXPECT_EQ(readfile(tables_.file("run/tavu/connections")),
            "tavu-connections 1\n\t\\\\srv\\ipc\t\n");
  EXPECT_EQ(readfile(tables_.file("state/tavu/remembered")), "tavu-remembered 1\n" + profile);

  // Off: the profile forgets them too.
  lay(session, profile);
  r = tavu({"*", "x", "/d", "/persistent:no"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(drivelines(r.out), all);
  EXPECT_EQ(readfile(tables_.file("state/tavu/remembered")), "tavu-remembered 1\n");

  r = tavu({"*", "x", "/d"});  // nothing left: no line, and still success
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(drivelines(r.out), "");
}

TEST_F(Status, DamagedTableIsReportedAndKept) {
  lay("", "");
  const std::string damaged = "tavu-connections 1\nE:\tcut short";
  writefile(tables_.file("run/tavu/connections"), damaged);
  RunResult r = tavu({"e:", "x", "/d"});
  EXPECT_EQ(r.status, 1208 & 0xff);
  EXPECT_EQ(r.out.rfind("Error: (1208) ", 0), 0u) << r.out;
  EXPECT_EQ(readfile(tables_.file("run/tavu/connections")), damaged);
}

// A table that can't be read is no "No active network connections": the run
// names the file on standard error and ends with the table's code.
TEST_F(Status, UnreadableTableIsReportedWithItsCode) {
  std::string huge = "tavu-connections 1\n";
  while (huge.size() <= (1u << 20)) huge += "\t\\\\srv\\" + std::string(200, 's') + "\t\n";
  struct Case {
    const char* name;
    std::string session;
    std::string profile;
    std::string file;
    int code;
  };
  const Case cases[] = {
      {"damaged session table", "tavu-connections 1\nE:\tcut short", "tavu-remembered 1\n",
       "run/tavu/connections", 1208},
      {"session table over 1 MiB", huge, "tavu-remembered 1\n", "run/tavu/connections", 1208},
      {"damaged profile", "tavu-connections 1\n", "tavu-remembered 2\n", "state/tavu/remembered",
       1205},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    lay("", "");
    writefile(tables_.file("run/tavu/connections"), c.session);
    writefile(tables_.file("state/tavu/remembered"), c.profile);
    const std::string err =
        "Error: the connection table " + tables_.file(c.file) + " can't be read\n";
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{}, {"*"}, {"e:"}}) {
      SCOPED_TRACE(args.empty() ? "(none)" : args[0]);
      RunResult r = tavu(args);
      EXPECT_EQ(r.status, c.code & 0xff) << r.out;
      EXPECT_EQ(r.err, err);
      EXPECT_EQ(r.out.find("No active network connections found"), std::string::npos) << r.out;
      EXPECT_EQ(r.out.find("is not connected"), std::string::npos) << r.out;
      EXPECT_NE(r.out.find(kStatusHeader), std::string::npos) << r.out;
    }
    EXPECT_EQ(readfile(tables_.file("run/tavu/connections")), c.session);
  }
}

}  // namespace
}  // namespace tavu::test
