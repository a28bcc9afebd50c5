// The bare /PW against a real server: the prompt in a real terminal (tmux),
// a password on standard input, and no way to ask at all.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "support/process.h"
#include "support/smbd.h"
#include "support/terminal.h"
#include "support/testsupport.h"

namespace tavu::test {
namespace {

const std::string kShare = R"(\\127.0.0.1\share)";
const std::string kConnected =
    "Drive X: is now connected to " + kShare + "\n\nThe command was completed successfully\n";

const std::string kNoInput =
    "Error: No terminal to ask for the password, and no password on standard input\n";

class Password : public SmbdTest {
 protected:
  // The shell line that runs Tavu with the arguments and standard output
  // redirected, then records the terminal's settings and the exit status.
  std::string command(const std::string& args) {
    std::string line = "env";
    for (const auto& [k, v] : options.env) line += " " + k + "='" + v + "'";
    return line + " '" + exe + "' " + args + " > out.txt; s=$?; stty -a > stty.txt; echo EXIT=$s > exit.txt";
  }
  bool waitexit(const std::string& expected) {
    double end = now() + 15;
    while (now() < end) {
      if (readfile(dir.file("exit.txt")) == expected) return true;
      usleep(30000);
    }
    return false;
  }
  bool exists(const char* name) { return std::filesystem::exists(dir.file(name)); }
  std::string session() { return readfile(dir.file("run/tavu/connections")); }
  // The success message and the line naming X:'s folder.
  std::string connected() {
    return kConnected + "Drive X: is the folder " + drivefolder('X') + "\n";
  }
};

// Typing is not echoed, Backspace takes back a character, Enter connects;
// Esc and Ctrl-C cancel with exit code 1 and leave nothing behind. The
// terminal edits and echoes lines again afterwards, and Ctrl-C is a signal
// again.
TEST_F(Password, PromptInATerminal) {
  struct {
    const char* name;
    const char* end;  // the key that ends the prompt
    std::string exit;
    std::string out;
  } cases[] = {
      {"enter", "Enter", "EXIT=0\n", connected()},
      {"esc", "Escape", "EXIT=1\n", "Password prompt cancelled\n"},
      {"ctrl-c", "C-c", "EXIT=1\n", "Password prompt cancelled\n"},
  };
  const std::string prompt = "Password for alice@127.0.0.1:";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::remove(dir.file("exit.txt").c_str());
    Terminal term(10, command("x: '" + kShare + "' /pw /user:alice"), dir.path());
    ASSERT_TRUE(term.waitfor([&](const auto& rows) { return rows[0] == prompt; })) << term.dump();
    term.bytes("secrex");
    term.keys("BSpace");
    term.bytes("t");
    usleep(300000);
    std::vector<std::string> rows = term.screen();
    EXPECT_EQ(rows[0], prompt) << "no echo:\n" << term.dump();
    EXPECT_TRUE(std::all_of(rows.begin() + 1, rows.end(), [](const auto& r) { return r.empty(); }))
        << term.dump();
    term.keys(c.end);
    ASSERT_TRUE(waitexit(c.exit)) << readfile(dir.file("exit.txt")) << term.dump();
    EXPECT_EQ(readfile(dir.file("out.txt")), c.out);

    std::istringstream stty(readfile(dir.file("stty.txt")));
    std::vector<std::string> flags{std::istream_iterator<std::string>(stty), {}};
    for (const char* flag : {"icanon", "echo", "icrnl", "isig"})
      EXPECT_EQ(std::count(flags.begin(), flags.end(), flag), 1) << "the terminal lost " << flag;
  }
  // Only the connection made with Enter is there, and the log never saw
  // the password.
  std::string table = session();
  EXPECT_TRUE(table.starts_with("tavu-connections 2\nX:\t" + kShare + "\talice\t")) << table;
  EXPECT_EQ(std::count(table.begin(), table.end(), '\n'), 2) << table;
  std::string log = readfile(dir.file("tavu.csv"));
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
  EXPECT_EQ(log.find("secret"), std::string::npos);
}

// Without a terminal the password comes as one line of standard input;
// /save keeps it for the next run.
TEST_F(Password, PipedPasswordConnects) {
  options.input = "wrong\n";
  RunResult r = tavu({"x:", kShare, "/pw", "/user:alice"});
  EXPECT_EQ(r.status, 1326 % 256);

  options.input = "secret\n";
  r = tavu({"x:", kShare, "/pw", "/user:alice", "/save"});
  EXPECT_EQ(r.out, connected());
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(readfile(dir.file("tavu.csv")).find("secret"), std::string::npos);
  EXPECT_EQ(readfile(dir.file("tavu.ini")).find("secret"), std::string::npos);

  options.input = "";
  ASSERT_EQ(tavu({"x:", "/d"}).status, 0);
  r = tavu({"x:", kShare, "/user:alice"});
  EXPECT_EQ(r.out, connected()) << "the saved password";
}

// With neither a terminal nor a pipe or file to read, the run ends with 1
// and leaves no log row.
TEST_F(Password, NothingToReadThePasswordFrom) {
  const std::string args = " x: '" + kShare + "' /pw /user:alice";
  struct {
    const char* name;
    std::vector<std::string> argv;
  } cases[] = {
      {"empty pipe", {exe, "x:", kShare, "/pw", "/user:alice"}},
      {"a device", {"sh", "-c", "exec '" + exe + "'" + args + " </dev/null"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RunResult r = run(c.argv, options);
    EXPECT_EQ(r.out, kNoInput);
    EXPECT_EQ(r.status, 1);
  }
  EXPECT_FALSE(exists("tavu.csv"));
  EXPECT_EQ(session(), "");
}

}  // namespace
}  // namespace tavu::test
