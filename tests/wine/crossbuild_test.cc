// The two builds side by side: the POSIX INI writer against Wine's
// WritePrivateProfileStringA, and saved passwords written by one build and
// read by the other.
#include <gtest/gtest.h>

#include "wine/winetest.h"

namespace tavu::test {
namespace {

class CrossBuild : public testing::Test {
 protected:
  RunResult winpw(std::vector<std::string> args) {
    return wine(envpath("TAVU_WIN_PWTOOL"), args, {.cwd = wdir.path()});
  }
  RunResult natpw(std::vector<std::string> args) {
    args.insert(args.begin(), envpath("TAVU_PWTOOL"));
    return run(args, {.cwd = ndir.path()});
  }
  std::string winini() { return zpath(wdir.file("tavu.ini")); }
  std::string natini() { return ndir.file("tavu.ini"); }

  // The same writes through both writers, from the same starting file (none
  // when start is null); each output holds every result and every file state.
  void writeboth(const char* start, const std::vector<std::string>& ops, RunResult* w,
                 RunResult* n) {
    if (start) {
      writefile(wdir.file("tavu.ini"), start);
      writefile(ndir.file("tavu.ini"), start);
    }
    std::vector<std::string> wargs{"write", winini()}, nargs{"write", natini()};
    wargs.insert(wargs.end(), ops.begin(), ops.end());
    nargs.insert(nargs.end(), ops.begin(), ops.end());
    *w = winpw(wargs);
    *n = natpw(nargs);
    ASSERT_EQ(w->status, 0) << w->err;
    ASSERT_EQ(n->status, 0) << n->err;
  }

  TempDir wdir, ndir;
};

// Writes that start from no file or from a file in the writer's own form
// leave the same bytes after every step.
TEST_F(CrossBuild, IniWritersAgreeByteForByte) {
  struct {
    const char* name;
    const char* start;
    std::vector<std::string> ops;  // section, key, value; "-" for none
  } cases[] = {
      {"from no file",
       nullptr,
       {"Config", "QuietMode", "True",            // new file and section
        "Config", "LogEvents", "False",           // key added under the last one
        "Access", "bob@srv", "0A1B",              // second section
        "config", "QUIETMODE", "False",           // names compared without case
        "Config", "LogEvents", "-",               // key removed
        "Access", "-", "-",                       // section removed
        "Config", "PersistentConnections", "True",
        "Other", "key", "a b=c;d",                // value kept as given
        "Config", "-", "-",
        "Other", "-", "-"}},                      // last section removed
      {"from the writer's own form",
       "[Config]\r\nQuietMode=True\r\nLogEvents=True\r\nPersistentConnections=False\r\n"
       "[Access]\r\nbob@srv=00FF\r\n",
       {"Config", "LogEvents", "False",
        "Access", "ann@srv", "1234",
        "Config", "NewKey", "x",                  // added after the section's last key
        "Access", "bob@srv", "-",
        "Config", "Missing", "-",                 // removing what is not there
        "Nowhere", "-", "-",
        "Config", "-", "-",
        "Access", "ann@srv", "5678"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RunResult w, n;
    writeboth(c.start, c.ops, &w, &n);
    EXPECT_EQ(n.out, w.out) << "POSIX writer (expected) against Wine's (actual)";
    std::filesystem::remove(wdir.file("tavu.ini"));
    std::filesystem::remove(ndir.file("tavu.ini"));
  }
}

// A hand-edited file: Wine rewrites such a file in its own normalised form
// (line ends, blanks around "=", so "y = 2" becomes readable there), the
// POSIX writer keeps the lines it does not change; the keys the reader can
// see in both read back the same.
TEST_F(CrossBuild, HandEditedFileReadsBackTheSame) {
  const char* start =
      "; Tavu settings\n\n[Other]\nx=1 ; note\ny = 2\n\n[ Config ]\nQuietMode = yes ; on\n"
      "  LogFile=C:\\logs\\a.csv\n[Access]\nbob@srv=00\n\n";
  RunResult w, n;
  writeboth(start,
            {"Config", "QuietMode", "False", "Config", "PersistentConnections", "True", "Access",
             "ann@srv", "11"},
            &w, &n);
  std::vector<std::string> keys = {"Other",  "x",       "Config", "QuietMode",
                                   "Config", "LogFile", "Config", "PersistentConnections",
                                   "Access", "bob@srv", "Access", "ann@srv"};
  std::vector<std::string> rn{"read", natini()}, rw{"read", winini()};
  rn.insert(rn.end(), keys.begin(), keys.end());
  rw.insert(rw.end(), keys.begin(), keys.end());
  RunResult fromnat = natpw(rn);
  RunResult fromwin = winpw(rw);
  EXPECT_EQ(fromnat.out, "1\nFalse\nC:\\logs\\a.csv\nTrue\n00\n11\n");
  EXPECT_EQ(fromwin.out, fromnat.out);
}

// A password saved by either build reads back in the other for the same host
// name and logged-on user, and both store the same digits.
TEST_F(CrossBuild, SavedPasswordsCrossBuilds) {
  struct {
    std::string password, user, host, logon, expected;
  } cases[] = {
      {"s3cret", "Bob", "MyHost", "Alice", "s3cret"},
      {"  two words  ", "bob", "myhost", "alice", "two words"},
      {std::string(90, 'x'), "bob", "WORKSTATION-01", "ALICE", std::string(90, 'x')},
      {std::string(91, 'y'), "b", "h", "a", std::string(91, 'y')},
      // The longest password under the longest key: a line of over 255
      // characters.
      {std::string(127, 'z'), std::string(250, 'u'), "host", "alice", std::string(127, 'z')},
  };
  const std::string unc = "\\\\127.0.0.1\\Share";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.password);
    std::filesystem::remove(wdir.file("tavu.ini"));
    std::filesystem::remove(ndir.file("tavu.ini"));
    ASSERT_EQ(winpw({"put", winini(), c.user, unc, c.host, c.logon, c.password}).status, 0);
    ASSERT_EQ(natpw({"put", natini(), c.user, unc, c.host, c.logon, c.password}).status, 0);
    std::string wbytes = readfile(wdir.file("tavu.ini"));
    EXPECT_EQ(wbytes, readfile(ndir.file("tavu.ini")));
    EXPECT_EQ(wbytes.find("[Access]\r\n"), 0u) << wbytes;

    // Swap the files: each build reads what the other wrote.
    std::filesystem::rename(wdir.file("tavu.ini"), wdir.file("x"));
    std::filesystem::rename(ndir.file("tavu.ini"), wdir.file("tavu.ini"));
    std::filesystem::rename(wdir.file("x"), ndir.file("tavu.ini"));
    RunResult wg = winpw({"get", winini(), c.user, "127.0.0.1", c.host, c.logon});
    RunResult ng = natpw({"get", natini(), c.user, "127.0.0.1", c.host, c.logon});
    EXPECT_EQ(wg.status, 0);
    EXPECT_EQ(ng.status, 0);
    EXPECT_EQ(wg.out, c.expected + "\n");
    EXPECT_EQ(ng.out, c.expected + "\n");
  }
  // Another logged-on user gets garbage, not the password, in either build.
  RunResult other =
      winpw({"get", winini(), std::string(250, 'u'), "127.0.0.1", "host", "mallory"});
  EXPECT_EQ(other.status, 0);
  EXPECT_NE(other.out, std::string(127, 'z') + "\n");
}

}  // namespace
}  // namespace tavu::test
