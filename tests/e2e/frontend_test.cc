// The real executable: command-line errors, settings switches, the report.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "support/process.h"
#include "support/testsupport.h"

namespace tavu::test {
namespace {


// Runs a copy of the executable installed in a fresh temporary folder, with a fixed environment,
// so that settings, log and session files all land in that folder.
class Frontend : public testing::Test {
 protected:
  void SetUp() override {
    exe = installtavu(dir.path());
    options.cwd = dir.path();
    // Assigning replaces the whole environment; a test that needs another value, such as LC_ALL,
    // changes one entry afterwards.
    options.env = {{"XDG_RUNTIME_DIR", dir.file("run")},
                   {"XDG_STATE_HOME", dir.file("state")},
                   {"HOME", dir.path()},
                   {"TAVU_SMB_PORT", "1"},  // nothing listens there: no run leaves loopback
                   {"LC_ALL", "C"}};        // the report's bullet is the byte 0xFE
    mkdir(dir.file("run").c_str(), 0700);
  }
  // Each call uses the fixture's current options, so a change a test makes to options applies to
  // every later run in it.
  RunResult tavu(const std::vector<std::string>& args) {
    std::vector<std::string> argv{exe};
    argv.insert(argv.end(), args.begin(), args.end());
    return run(argv, options);
  }

  TempDir dir;
  std::string exe;
  RunOptions options;
};

TEST_F(Frontend, CommandLineErrors) {
  // Each case gives an argument list with the exact output and status expected; the second expects
  // the count error even with "/?" as a sixth argument.
  struct {
    std::vector<std::string> args;
    std::string out;
    int status;
  } cases[] = {
      {{"a", "b", "c", "d", "e"}, "Too many parameters: use Tavu /? for help\n", 1},
      {{"a", "b", "c", "d", "e", "/?"}, "Too many parameters: use Tavu /? for help\n", 1},
      {{"5:"}, "Syntax error: Only drives A to Z and * are valid: use Tavu /? for help\n", 1},
      {{"#", "\\\\s\\h"}, "Syntax error: Only drives A to Z and * are valid: use Tavu /? for help\n", 1},
      {{"x:", "\\\\s\\h", "/pw"},
       "Error: No terminal to ask for the password, and no password on standard input\n", 1},
      {{"x:", ""}, "Error: You must specify a path in the format \\\\server\\share\n", 1},
      {{"x:", "\\\\s\\h", std::string(128, 'p')},
       "Syntax error: Password is too long: use Tavu /? for help\n", 1},
  };
  // Failures are tagged with the first argument only, so the cases that share "x:" are told apart
  // by their expected text.
  for (const auto& c : cases) {
    RunResult r = tavu(c.args);
    EXPECT_EQ(r.out, c.out) << c.args[0];
    EXPECT_EQ(r.status, c.status) << c.args[0];
  }
}

TEST_F(Frontend, QuietSwitchWritesTheSettingsSilently) {
  RunResult r = tavu({"/q"});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.status, 0);
  // All three keys are written, with CRLF line ends, although only quiet mode was asked for.
  EXPECT_EQ(readfile(dir.file("tavu.ini")),
            "[Config]\r\nQuietMode=True\r\nLogEvents=True\r\nPersistentConnections=False\r\n");
  struct stat st;
  ASSERT_EQ(stat(dir.file("tavu.ini").c_str(), &st), 0);
  // Only the permission bits are compared: owner read and write, nothing for others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // The stored quiet mode silences the next run's report of the setting.
  r = tavu({"/persistent:no"});
  // With QuietMode=True stored, this run changes a setting yet prints nothing.
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.status, 0);
  // The output stays empty even though "/v" turns quiet mode off in the stored file.
  r = tavu({"/v", "/persistent"});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(readfile(dir.file("tavu.ini")),
            "[Config]\r\nQuietMode=False\r\nLogEvents=True\r\nPersistentConnections=True\r\n");
  // Only once QuietMode=False is stored does a setting change get reported.
  r = tavu({"/persistent:no"});
  EXPECT_EQ(r.out,
            "New Tavu connections will not be remembered by Windows\n\nThe command completed successfully\n");
}

TEST_F(Frontend, InformationReport) {
  RunResult r = tavu({"/i", "x:", "\\\\s\\h"});
  EXPECT_EQ(r.status, 0);
  // The last three labels are checked without values, since user, host and MAC depend on the
  // machine.
  std::vector<std::string> labels = {
      "\xFE Tavu is running from:       " + dir.path() + "/\n",
      "\xFE Config file:                " + dir.path() + "/tavu.ini\n",
      "\xFE Logging to:                 " + dir.path() + "/tavu.csv\n",
      "\xFE INI file found?:            False\n",
      "\xFE Persistent connections ON?: False\n",
      "\xFE Quiet mode ON?:             False\n",
      "\xFE Logging events ON?:         True\n",
      "\xFE Discard drive letter?:      False\n",
      "\xFE Logged on user:             ",
      "\xFE Host name:                  ",
      "\xFE MAC address:                ",
  };
  // Each search starts past the previous match, so the labels must appear in this order.
  size_t at = 0;
  for (const auto& label : labels) {
    size_t found = r.out.find(label, at);
    ASSERT_NE(found, std::string::npos) << label << "\nin:\n" << r.out;
    at = found + label.size();
  }
  EXPECT_EQ(r.out.substr(r.out.size() - 2), "\n\n");
  // Eleven label lines and the blank line that ends the report make twelve newlines.
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 12);
  // Even with a drive and share given, "/i" leaves neither file behind.
  EXPECT_FALSE(std::ifstream(dir.file("tavu.ini")).good()) << "the report writes no settings";
  EXPECT_FALSE(std::ifstream(dir.file("tavu.csv")).good()) << "and no log row";

  // A relative /config value is shown as given, not joined to the folder.
  r = tavu({"/config=other.ini", "/i"});
  EXPECT_NE(r.out.find("\xFE Config file:                other.ini\n"), std::string::npos);
}

TEST_F(Frontend, ReportBulletFollowsTheTerminalsEncoding) {
  struct {
    const char* locale;
    std::string bullet;
  } cases[] = {{"C.UTF-8", "\xE2\x96\xA0 "}, {"POSIX", "\xFE "}};
  for (const auto& c : cases) {
    options.env["LC_ALL"] = c.locale;
    RunResult r = tavu({"/i"});
    ASSERT_EQ(r.status, 0);
    std::istringstream lines(r.out);
    std::string line;
    int bulleted = 0;
    while (std::getline(lines, line))
      if (line.starts_with(c.bullet)) ++bulleted;
    // Eleven lines, one per label of the report, must start with this locale's bullet.
    EXPECT_EQ(bulleted, 11) << c.locale << ":\n" << r.out;
    EXPECT_NE(r.out.find(c.bullet + "Config file:                " + dir.path() + "/tavu.ini\n"),
              std::string::npos)
        << r.out;
  }
}

TEST_F(Frontend, DebugLineNeverShowsThePassword) {
  // The user is expected in lower case and the password only as "(hidden)"; the status of this run
  // is not checked.
  RunResult r = tavu({"/debug", "x:", "\\\\127.0.0.1\\h", "/pw=secret", "/user:Bob", "/nolog"});
  EXPECT_EQ(r.out.find("secret"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("DEBUG: Running Tavu with args arg[0]=[x:] arg[1]=[\\\\127.0.0.1\\h] "
                       "user[bob] pw[(hidden)]\n"),
            std::string::npos)
      << r.out;
  // With no drive or share given, the missing arguments and password show as "(null)" and the user
  // as empty.
  r = tavu({"/debug", "/nolog"});
  EXPECT_NE(r.out.find("arg[0]=[(null)] arg[1]=[(null)] user[] pw[(null)]\n"), std::string::npos)
      << r.out;
  EXPECT_EQ(r.status, 0);
}

// A run killed while it writes the settings leaves no copy of them (with
// the saved passwords) under another name beside the file: the kill comes
// when the new contents are complete and are being flushed to the disk.
TEST_F(Frontend, KilledSettingsWriteLeavesNoCopy) {
  // strace is needed to kill the run at a chosen system call; without it the test is skipped.
  if (run({"strace", "-V"}).status != 0) GTEST_SKIP() << "no strace";
  const std::string before = "[Access]\r\nbob@srv=00AA\r\n";
  writefile(dir.file("tavu.ini"), before);
  // -f follows child processes, and each fsync or fdatasync is replaced by SIGKILL, so the run
  // dies at its first flush.
  RunResult r = run({"strace", "-f", "-qq", "-o", "/dev/null", "-e", "trace=fsync,fdatasync",
                     "-e", "inject=fsync,fdatasync:signal=KILL", exe, "/q"},
                    options);
  EXPECT_NE(r.status, 0) << "the run should have been killed";
  // The original contents must survive, so the settings were not rewritten in place.
  EXPECT_EQ(readfile(dir.file("tavu.ini")), before);
  // No other entry beside the settings file may hold the saved key.
  for (const std::string& name : listdir(dir.path())) {
    if (name == "tavu.ini") continue;
    EXPECT_EQ(readfile(dir.file(name)).find("bob@srv"), std::string::npos) << name;
  }
}

// A settings file that is a pipe, or one the user may not read, ends the
// run at once, without waiting for the pipe or retrying for a minute.
TEST_F(Frontend, SettingsFileThatCannotBeReadIsNotWaitedFor) {
  // A FIFO as the settings file: reading it would block until a writer appears, and none ever
  // does.
  ASSERT_EQ(mkfifo(dir.file("tavu.ini").c_str(), 0600), 0);
  // Ten seconds bound the test should the program block on the pipe.
  options.timeout_seconds = 10;
  RunResult r = tavu({"5:"});
  EXPECT_EQ(r.status, 1) << "the run did not end by itself";
  EXPECT_EQ(r.out, "Syntax error: Only drives A to Z and * are valid: use Tavu /? for help\n");
}

// Settings that can't be stored are reported on standard error; a run that
// had nothing else to do fails with 29 (ERROR_WRITE_FAULT).
TEST_F(Frontend, FailedSettingsWriteIsReported) {
  // /proc/version exists but cannot be written, so storing the quiet setting fails.
  RunResult r = tavu({"/config=/proc/version", "/q"});
  // The run only changed settings, so the failed write decides its status while standard output
  // stays empty.
  EXPECT_EQ(r.status, 29);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Error: the settings could not be written to /proc/version\n");
}

}  // namespace
}  // namespace tavu::test
