// The help screen of the real executable, in a real terminal (tmux) and with
// no terminal at all.
#include <gtest/gtest.h>

#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "support/process.h"
#include "support/terminal.h"
#include "support/testsupport.h"

namespace tavu::test {
namespace {

// The help text as the program must show it (the support address of the
// last line depends on the build and is checked by its start only).
const char kHelp[] = R"(           Tavu v2.08

Syntax: drive | * [\\computername\sharename[\folder] [password] [switches]

Syntax: Tavu *  \\servername\sharename   (Map next drive to \\server\share)
Syntax: Tavu x: \\servername\sharename   (Map X: to \\server\share)
Syntax: Tavu x: /d                       (Delete specified mapped drive)
Syntax: Tavu *  /d                       (Delete all mapped drives)
Syntax: Tavu x:                          (Show specified drive status)
Syntax: Tavu                             (Show status of all mapped drives)

* or a drive-letter are mandatory, positional argument order must be maintained
Only drive letters C to Z inclusive may be mapped, A to B are reserved

                   Switches
                   --------
/d                 Delete specified drive(s)
/i                 Show information
/q                 Quiet operation (Use /v to re-enable verbose mode)
/persistent:yes|no Set OS-persistent connections (Yes or no)
/p                 Same as /persistent:yes
/f[orce]           Force disconnect if connection is active (Use with /d)
/nolog             Disable logging to Tavu.CSV (Use /log to re-enable)
/log               (Re)enable CSV format status logging - see /nolog
                   Also resets any custom log file path to the default
/log[=filename]    Log events to "filename" (Defaut is Tavu.CSV)
                   Additional error info is echoed to the console
/logmax=nnnnn      Set logfile max to nnnnn bytes (10mb is the default)
/config=filename   Set alternate INI configuration file path/name
                   Default is to store config in user's private appdata folder
/pw=password       Use the password given as "password" (Alternate syntax)
                   Passwords are case-sensitive with a maximum of 50 characters
/user=username     Specify username to authenticate as. Default is current user
                   Advanced format /user:domain\username is supported
/nodrive           Don't actually map the specified drive letter
                   Use to authenticate to a remote UNC resource
/save              Save passwords in INI file (insecure - default = OFF)
/v                 Re-enable verbose mode after using /q
/rev[erse]         Map drives in reverse order Z to C rather than C to Z

                   Encrypted passwords are locked to a single user login on
                   the current workstation using medium-strength encryption
                   The config file should be kept secure in a private folder
                   Only Microsoft/SMB networking is supported at present

                   For support visit )";

constexpr const char* kMore = "-- More (ESC quits) --";
constexpr const char* kEnd = "-- End - ESC to Close --";
constexpr int kLines = 46;

// Help line i as it stands on the screen (trailing blanks dropped); the
// support line by its start, which is all the tests know of it.
const std::vector<std::string>& helplines() {
  static const std::vector<std::string> lines = splitlines(kHelp);
  return lines;
}

bool isline(const std::string& row, int i) {
  if (i == kLines - 1) return row.rfind(helplines()[i], 0) == 0 && row.size() > helplines()[i].size();
  return row == rtrim(helplines()[i]);
}

// Screen tests: rows 0.. hold help lines first.. and the row after them the
// prompt; rows below are empty.
auto page(int first, int count, const char* prompt) {
  return [=](const std::vector<std::string>& rows) {
    for (int k = 0; k < count; ++k)
      if (!isline(rows[static_cast<size_t>(k)], first + k)) return false;
    if (rows[static_cast<size_t>(count)] != prompt) return false;
    for (size_t k = static_cast<size_t>(count) + 1; k < rows.size(); ++k)
      if (!rows[k].empty()) return false;
    return true;
  };
}

// The bottom row holds the More prompt, with help line `last` above it.
auto moreafter(int last) {
  return [=](const std::vector<std::string>& rows) {
    size_t n = rows.size();
    return rows[n - 1] == kMore && isline(rows[n - 2], last);
  };
}

class Help : public testing::Test {
 protected:
  void SetUp() override { exe = installtavu(dir.path()); }

  // The shell line that runs the help, then records the terminal's settings
  // and the exit status.
  std::string command(const std::string& redirect = "") {
    return "'" + exe + "' /? " + redirect + "; s=$?; stty -a > '" + dir.file("stty.txt") +
           "'; echo EXIT=$s > '" + dir.file("exit.txt") + "'";
  }
  bool waitexit(const std::string& expected) {
    double end = now() + 15;
    while (now() < end) {
      if (readfile(dir.file("exit.txt")) == expected) return true;
      usleep(30000);
    }
    return false;
  }

  TempDir dir;
  std::string exe;
};

// The banner bar, 79 columns wide.
std::string bannerbar() {
  char banner[128];
  std::snprintf(banner, sizeof banner, "%-79s", helplines()[0].c_str());
  return banner;
}

// The text as written to standard output when it is not the console: the
// banner goes to the console, its line end to standard output.
std::string plaintext() {
  std::string text = "\n";
  for (int i = 1; i < kLines; ++i) text += helplines()[static_cast<size_t>(i)] + "\r\n";
  return text;
}

// Standard output is the text but for the support address of the last line.
void expectplaintext(const std::string& out) {
  std::string want = plaintext();
  size_t cut = want.size() - 2;  // before the last "\r\n"
  ASSERT_GT(out.size(), want.size());
  EXPECT_EQ(out.substr(0, cut), want.substr(0, cut));
  EXPECT_EQ(out.substr(out.size() - 2), "\r\n");
  EXPECT_EQ(out.find('\x1b'), std::string::npos) << "no escape codes";
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), kLines);
}

// In a window taller than the text the End prompt must land over the More
// prompt, not at the bottom: the cursor position comes from the terminal.
TEST_F(Help, TallWindowShowsAllLinesThenMoreThenEnd) {
  for (int rows : {48, 60}) {
    SCOPED_TRACE(rows);
    std::remove(dir.file("exit.txt").c_str());
    Terminal term(rows, command(), dir.path());
    ASSERT_TRUE(term.waitfor(page(0, kLines, kMore))) << term.dump();
    std::string banner = term.screen(true)[0];
    EXPECT_NE(banner.find("\x1b[97m"), std::string::npos) << "bright white on red: " << banner;
    EXPECT_NE(banner.find("\x1b[41m"), std::string::npos) << "bright white on red: " << banner;

    term.keys("x");
    ASSERT_TRUE(term.waitfor(page(0, kLines, kEnd))) << term.dump();
    term.keys("Escape");
    EXPECT_TRUE(waitexit("EXIT=0\n"));
  }
}

TEST_F(Help, OrdinaryKeyScrollsOnAndEscQuitsAtMore) {
  Terminal term(25, command(), dir.path());
  ASSERT_TRUE(term.waitfor(page(0, 23, kMore))) << term.dump();
  term.keys("x");
  // Not cleared: line 22 scrolled up to the top, the next page below it.
  ASSERT_TRUE(term.waitfor([](const auto& rows) {
    for (int k = 0; k < 24; ++k)
      if (!isline(rows[static_cast<size_t>(k)], 22 + k)) return false;
    return rows[24] == kMore;
  })) << term.dump();
  term.keys("Escape");
  EXPECT_TRUE(waitexit("EXIT=0\n"));
}

TEST_F(Help, EndAtMoreThenPageUpAtEnd) {
  Terminal term(22, command(), dir.path());
  ASSERT_TRUE(term.waitfor(page(0, 20, kMore))) << term.dump();
  term.keys("End");
  ASSERT_TRUE(term.waitfor(page(40, 6, kEnd))) << term.dump();
  term.keys("PPage");
  ASSERT_TRUE(term.waitfor(page(20, 20, kMore))) << term.dump();
  term.keys("Escape");
  EXPECT_TRUE(waitexit("EXIT=0\n"));
}

// Each form a terminal may send for the cursor keys, pressed at the More
// prompt after line 29 with pages of 10 lines.
TEST_F(Help, KeySequencesOfTerminals) {
  struct {
    const char* name;
    std::string bytes;
    int first;  // first line of the page shown next; 40 ends with the End prompt
  } cases[] = {
      {"Up", "\x1b[A", 10},      {"Up (application)", "\x1bOA", 10},
      {"Page Up", "\x1b[5~", 10}, {"Down", "\x1b[B", 30},
      {"Down (application)", "\x1bOB", 30}, {"Page Down", "\x1b[6~", 30},
      {"End", "\x1b[F", 40},     {"End (application)", "\x1bOF", 40},
      {"End ~4", "\x1b[4~", 40}, {"End ~8", "\x1b[8~", 40},
      {"Home", "\x1b[H", 0},     {"Home (application)", "\x1bOH", 0},
      {"Home ~1", "\x1b[1~", 0}, {"Home ~7", "\x1b[7~", 0},
      {"Up, modified", "\x1b[1;5A", 10},
  };
  Terminal term(12, command(), dir.path());
  auto start = page(0, 10, kMore);
  ASSERT_TRUE(term.waitfor(start)) << term.dump();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Back to the first page (unless there already), then on to line 29
    // without clearing.
    if (!start(term.screen())) {
      term.keys("Home");
      ASSERT_TRUE(term.waitfor(start)) << term.dump();
    }
    term.keys("x");
    ASSERT_TRUE(term.waitfor(moreafter(19))) << term.dump();
    term.keys("x");
    ASSERT_TRUE(term.waitfor(moreafter(29))) << term.dump();

    term.bytes(c.bytes);
    auto want = c.first == 40 ? page(40, 6, kEnd) : page(c.first, 10, kMore);
    ASSERT_TRUE(term.waitfor(want)) << term.dump();
  }

  // F1 comes as the prefix 0 and a scan code: an ordinary key, so the text
  // scrolls on.
  term.keys("Home");
  ASSERT_TRUE(term.waitfor(start)) << term.dump();
  term.bytes("\x1bOP");
  ASSERT_TRUE(term.waitfor(moreafter(19))) << term.dump();
  term.keys("Escape");
  EXPECT_TRUE(waitexit("EXIT=0\n"));
}

// However the program ends, the terminal echoes and edits lines again.
TEST_F(Help, TerminalSettingsComeBack) {
  for (bool killed : {false, true}) {
    SCOPED_TRACE(killed ? "SIGTERM" : "Esc");
    std::remove(dir.file("exit.txt").c_str());
    Terminal term(25, command(), dir.path());
    ASSERT_TRUE(term.waitfor(page(0, 23, kMore))) << term.dump();
    if (killed) {
      std::string shell = term.panepid();
      std::string children = rtrim(readfile("/proc/" + shell + "/task/" + shell + "/children"));
      ASSERT_FALSE(children.empty());
      ASSERT_EQ(kill(std::stoi(children), SIGTERM), 0);
    } else {
      term.keys("Escape");
    }
    ASSERT_TRUE(waitexit(killed ? "EXIT=143\n" : "EXIT=0\n")) << readfile(dir.file("exit.txt"));
    std::istringstream stty(readfile(dir.file("stty.txt")));
    std::vector<std::string> flags{std::istream_iterator<std::string>(stty), {}};
    for (const char* flag : {"icanon", "echo", "icrnl"})
      EXPECT_EQ(std::count(flags.begin(), flags.end(), flag), 1) << "the terminal lost " << flag;
  }
}

TEST_F(Help, RedirectedOutputGetsPlainTextWhileTheTerminalAsks) {
  Terminal term(25, command("> '" + dir.file("out.txt") + "'"), dir.path());
  const std::string bar = bannerbar();
  ASSERT_TRUE(term.waitfor([&](const auto& rows) {
    std::string all;
    for (const auto& row : rows) all += row;
    return all.find(kMore) != std::string::npos;
  })) << term.dump();
  std::string all;
  for (const auto& row : term.screen(false)) all += row;
  EXPECT_NE(all.find(helplines()[0]), std::string::npos) << "the banner is on the terminal: "
                                                         << term.dump();
  expectplaintext(readfile(dir.file("out.txt")));
  term.keys("Escape");
  EXPECT_TRUE(waitexit("EXIT=0\n"));
}

// With no console at all the banner goes to standard error, with the
// prompt.
TEST_F(Help, NoTerminalEndsAfterTheText) {
  RunResult r = run({exe, "/?"}, {.cwd = dir.path(), .timeout_seconds = 20});
  EXPECT_EQ(r.status, 0);
  expectplaintext(r.out);
  EXPECT_EQ(r.err.rfind(bannerbar(), 0), 0u) << r.err;
}

}  // namespace
}  // namespace tavu::test
