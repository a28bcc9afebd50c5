// The Windows tavu.exe under Wine: its command-line errors, the settings file
// written through Wine's WritePrivateProfileStringA, the information report
// from Wine's IP Helper, a connection Wine's networking refuses, and the CSV
// event log.
#include <gtest/gtest.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "wine/winetest.h"

namespace tavu::test {
namespace {

class WinTavu : public testing::Test {
 protected:
  void SetUp() override {
    exe = installwintavu(dir.path());
    options.cwd = dir.path();
  }
  RunResult tavu(const std::vector<std::string>& args) { return wine(exe, args, options); }
  std::string ini() { return readfile(dir.file("tavu.ini")); }
  std::string csv() { return readfile(dir.file("tavu.csv")); }
  bool exists(const char* name) { return std::filesystem::exists(dir.file(name)); }

  TempDir dir;
  std::string exe;
  RunOptions options;
};

// The columns of each row of a CSV log, without their quotes; fails on a
// line that is not quoted columns ended by CR LF.
std::vector<std::vector<std::string>> rows(const std::string& text) {
  std::vector<std::vector<std::string>> out;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find("\r\n", at);
    if (end == std::string::npos) {
      ADD_FAILURE() << "row without CR LF: " << text.substr(at);
      break;
    }
    std::string line = text.substr(at, end - at);
    at = end + 2;
    EXPECT_TRUE(line.size() >= 2 && line.front() == '"' && line.back() == '"') << line;
    std::vector<std::string> cols;
    std::string body = line.substr(1, line.size() - 2);
    size_t from = 0, sep;
    while ((sep = body.find("\",\"", from)) != std::string::npos) {
      cols.push_back(body.substr(from, sep - from));
      from = sep + 3;
    }
    cols.push_back(body.substr(from));
    out.push_back(cols);
  }
  return out;
}

// A time stamp "YYYY/MM/DD@HH:MM:SS" as seconds since the epoch, or -1.
long long stamp(const std::string& s) {
  struct tm t = {};
  if (s.size() != 19 || !strptime(s.c_str(), "%Y/%m/%d@%H:%M:%S", &t)) return -1;
  return static_cast<long long>(timegm(&t));
}

// Command-line errors and early ends: exact output with Windows line ends,
// exit code, and no settings file.
TEST_F(WinTavu, CommandLineErrors) {
  const std::string help = ": use Tavu /? for help\r\n";
  struct {
    std::vector<std::string> args;
    std::string out;
    int status;
  } cases[] = {
      {{"5:"}, "Syntax error: Only drives A to Z and * are valid" + help, 1},
      {{"#", "\\\\127.0.0.1\\share"}, "Syntax error: Only drives A to Z and * are valid" + help, 1},
      {{"a", "b", "c", "d", "e"}, "Too many parameters" + help, 1},
      {{"a", "b", "c", "d", "e", "/?"}, "Too many parameters" + help, 1},
      {{"e:", "\\\\127.0.0.1\\share", "/PW"},
       "Error: No terminal to ask for the password, and no password on standard input\r\n", 1},
      {{"e:", ""}, "Error: You must specify a path in the format \\\\server\\share\r\n", 1},
      {{"e:", "\\\\127.0.0.1\\share", std::string(128, 'p')},
       "Syntax error: Password is too long" + help, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1 % c.args.size()]);
    RunResult r = tavu(c.args);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.status, c.status);
    EXPECT_FALSE(exists("tavu.ini"));
  }
}

// The settings switches write section Config through the system's writer,
// and later runs read what it wrote.
TEST_F(WinTavu, SettingsSwitchesWriteTheSettingsFile) {
  auto config = [](const char* quiet, const char* logging, const char* persistent) {
    return std::string("[Config]\r\nQuietMode=") + quiet + "\r\nLogEvents=" + logging +
           "\r\nPersistentConnections=" + persistent + "\r\n";
  };
  const std::string persistmsg =
      "New Tavu connections will not be remembered by Windows\r\n\r\n"
      "The command completed successfully\r\n";
  struct {
    std::vector<std::string> args;
    std::string out;
    std::string ini;
  } steps[] = {
      {{"/q"}, "", config("True", "True", "False")},
      // Quiet from the file: nothing shown, nothing logged.
      {{"/persistent:no"}, "", config("True", "True", "False")},
      {{"-v"}, "", config("False", "True", "False")},
      {{"/PERSISTENT:NO"}, persistmsg, config("False", "True", "False")},
      {{"/p", "/nolog"}, "", config("False", "False", "True")},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.args[0]);
    RunResult r = tavu(s.args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, s.out);
    EXPECT_EQ(ini(), s.ini);
  }
  // One row: the persistence message of step 4.
  auto log = rows(csv());
  ASSERT_EQ(log.size(), 1u) << csv();
  std::vector<std::string> want = {"0", "Success", "Persistent"};
  want.resize(15, "-");
  EXPECT_EQ(std::vector<std::string>(log[0].begin() + 1, log[0].end()), want);
}

// A settings file named without a directory is written in the current
// directory, where the reader and the saved-password store look for it, and
// not in the Windows directory where the system's writer would put it.
TEST_F(WinTavu, BareConfigNameIsWrittenInTheCurrentDirectory) {
  RunResult r = tavu({"/config=bare-name.ini", "/q"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(readfile(dir.file("bare-name.ini")),
            "[Config]\r\nQuietMode=True\r\nLogEvents=True\r\nPersistentConnections=False\r\n");
  EXPECT_FALSE(exists("tavu.ini"));
  EXPECT_FALSE(std::filesystem::exists(envpath("WINEPREFIX") + "/drive_c/windows/bare-name.ini"));
}

// The information report of each build, as label -> value.
std::map<std::string, std::string> report(const std::string& out) {
  std::map<std::string, std::string> m;
  std::istringstream in(lf(out));
  std::string line;
  while (std::getline(in, line)) {
    if (line.size() < 2 || static_cast<unsigned char>(line[0]) != 0xFE) continue;
    size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string value = line.substr(colon + 1);
    value.erase(0, value.find_first_not_of(' '));
    m[line.substr(2, colon - 2)] = value;
  }
  return m;
}

// Hardware addresses of the system's network interfaces (not loopback), in
// interface-index order, as twelve upper-case digits.
std::vector<std::string> systemmacs() {
  std::vector<std::pair<int, std::string>> found;
  for (const auto& e : std::filesystem::directory_iterator("/sys/class/net")) {
    auto word = [&](const char* f) {
      std::ifstream in(e.path() / f);
      std::string s;
      in >> s;
      return s;
    };
    if (word("type") == "772") continue;  // loopback
    std::string mac;
    for (char c : word("address"))
      if (c != ':') mac += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (mac.size() == 12 && mac != "000000000000") found.emplace_back(std::stoi(word("ifindex")), mac);
  }
  std::sort(found.begin(), found.end());
  std::vector<std::string> macs;
  for (auto& f : found) macs.push_back(f.second);
  return macs;
}

TEST_F(WinTavu, InformationReportFromTheSystem) {
  RunResult r = tavu({"/i"});
  ASSERT_EQ(r.status, 0);
  const std::string progdir = zpath(dir.path()) + "\\";
  auto m = report(r.out);
  ASSERT_EQ(m.size(), 11u) << r.out;
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 12) << r.out;
  EXPECT_TRUE(r.out.ends_with("\r\n\r\n"));
  EXPECT_EQ(m["Tavu is running from"], progdir);
  EXPECT_EQ(m["Config file"], progdir + "tavu.ini");
  EXPECT_EQ(m["Logging to"], progdir + "tavu.csv");
  EXPECT_EQ(m["INI file found?"], "False");
  EXPECT_EQ(m["Logging events ON?"], "True");

  char host[256] = {};
  ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
  EXPECT_EQ(m["Host name"], host);
  EXPECT_FALSE(m["Logged on user"].empty());

  const std::string& mac = m["MAC address"];
  EXPECT_EQ(mac.size(), 12u) << mac;
  EXPECT_TRUE(std::all_of(mac.begin(), mac.end(), [](char c) {
    return std::isdigit(static_cast<unsigned char>(c)) || (c >= 'A' && c <= 'F');
  })) << mac;
  auto macs = systemmacs();
  if (!macs.empty()) {
    EXPECT_EQ(mac, macs.front()) << "the first network card by index";
  }

  // The POSIX build describes the same machine and user the same way.
  TempDir other;
  RunResult n = run({installtavu(other.path()), "/i"}, nativeoptions(other.path()));
  ASSERT_EQ(n.status, 0) << n.out;
  auto nm = report(n.out);
  for (const char* key : {"Host name", "Logged on user", "INI file found?",
                          "Persistent connections ON?", "Quiet mode ON?"})
    EXPECT_EQ(m[key], nm[key]) << key;
  // The Windows build shows the first adapter of the system's list; the
  // POSIX build the one the host uses (the default route's), which may be
  // another card of the same machine.
  if (!macs.empty()) {
    EXPECT_NE(std::find(macs.begin(), macs.end(), nm["MAC address"]), macs.end())
        << nm["MAC address"];
  }
}

// Wine has no network provider: it refuses the connection with its own code,
// which the run reports in three lines, logs, and hands back whole.
TEST_F(WinTavu, RefusedConnectionReportsLogsAndExitsWithTheCode) {
  std::string bat = dir.file("run.bat");
  writefile(bat, "@\"" + zpath(exe) + "\" e: \\\\127.0.0.1\\Share /user:Bob\r\n" +
                     "@echo EXIT=%ERRORLEVEL%\r\n");
  RunResult r = run({"wine", "cmd", "/c", zpath(bat)}, options);
  EXPECT_EQ(r.out,
            "Error: (1222) There is no network present!\r\n"
            "Check command-line arguments for for user \"bob\" : use Tavu /? for help\r\n"
            " \r\n"
            "EXIT=1222\r\n");

  auto log = rows(csv());
  ASSERT_EQ(log.size(), 1u) << csv();
  ASSERT_EQ(log[0].size(), 16u);
  EXPECT_NE(stamp(log[0][0]), -1) << log[0][0];
  std::vector<std::string> want = {"1222", "Failure", "Map", "E:", "\\\\127.0.0.1\\Share", "bob"};
  EXPECT_EQ(std::vector<std::string>(log[0].begin() + 1, log[0].begin() + 7), want);
  EXPECT_NE(log[0][7], "-");
  for (int i = 8; i < 16; ++i) EXPECT_EQ(log[0][i], "-");

  // Through Wine's own launcher only the low byte of the code is left.
  RunResult direct = tavu({"e:", "\\\\127.0.0.1\\Share", "/q"});
  EXPECT_EQ(direct.out, "");
  EXPECT_EQ(direct.status, 1222 & 0xff);

  // With no console the bare /pw takes the password from standard input
  // and goes on to the same refusal.
  options.input = "secret\r\n";
  RunResult piped = tavu({"e:", "\\\\127.0.0.1\\Share", "/pw", "/q"});
  EXPECT_EQ(piped.out, "");
  EXPECT_EQ(piped.status, 1222 & 0xff);
  EXPECT_EQ(csv().find("secret"), std::string::npos);
}

// The same run of each build logs the same row, at the same time.
TEST_F(WinTavu, LogRowMatchesThePosixBuild) {
  TempDir other;
  RunResult w = tavu({"5:"});
  RunResult n = run({installtavu(other.path()), "5:"}, nativeoptions(other.path()));
  ASSERT_EQ(w.status, 1);
  ASSERT_EQ(n.status, 1);
  auto wl = rows(csv());
  auto nl = rows(readfile(other.file("tavu.csv")));
  ASSERT_EQ(wl.size(), 1u);
  ASSERT_EQ(nl.size(), 1u);
  ASSERT_EQ(wl[0].size(), 16u);
  EXPECT_EQ(std::vector<std::string>(wl[0].begin() + 1, wl[0].end()),
            std::vector<std::string>(nl[0].begin() + 1, nl[0].end()));
  long long tw = stamp(wl[0][0]), tn = stamp(nl[0][0]);
  EXPECT_NE(tw, -1);
  EXPECT_LE(std::llabs(tw - tn), 30) << wl[0][0] << " / " << nl[0][0];
  // Local wall-clock time less the standard offset: UTC, or UTC plus the
  // daylight-saving hour while it is in effect.
  long long now = static_cast<long long>(time(nullptr));
  EXPECT_TRUE(std::llabs(tw - now) <= 60 || std::llabs(tw - now - 3600) <= 60) << wl[0][0];
}

// No argument: the status of every letter, exit code 0, no row.
TEST_F(WinTavu, NoArgumentShowsStatus) {
  RunResult r = tavu({});
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(r.out.starts_with("Use Tavu /? for help\r\n"
                                "New Tavu connections will not be remembered by Windows\r\n\r\n"))
      << r.out;
  EXPECT_TRUE(r.out.ends_with("No active network connections found\r\n")) << r.out;
  EXPECT_FALSE(exists("tavu.csv"));
}

// Windows brings remembered connections back at logon by itself: /RESTORE
// does nothing and succeeds, with no line and no row; with a drive or a path
// it is a command-line error.
TEST_F(WinTavu, RestoreDoesNothing) {
  RunResult r = tavu({"/RESTORE"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_FALSE(exists("tavu.csv"));

  r = tavu({"/restore", "/wait=5", "x:"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "Syntax error: /RESTORE takes no drive or path: use Tavu /? for help\r\n");
  auto logged = rows(csv());
  ASSERT_EQ(logged.size(), 1u);
  ASSERT_GE(logged[0].size(), 4u);
  EXPECT_EQ(logged[0][1], "0");
  EXPECT_EQ(logged[0][2], "Error");
  EXPECT_EQ(logged[0][3], "Invalid argument");
}

}  // namespace
}  // namespace tavu::test
