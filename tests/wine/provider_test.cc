// The Windows tavu.exe through Wine's MPR and the scripted network provider
// (testprovider.cc, registered in the prefix by scripts/test-windows.sh):
// connecting, the next-free-letter walk, the profile flag, disconnecting
// with the busy question, and the status rows of the drives it made.
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>

#include "support/smbd.h"
#include "wine/winetest.h"

namespace tavu::test {
namespace {

const std::string kDone = "The command was completed successfully\r\n";
const std::string kNotRemembered = "New Tavu connections will not be remembered by Windows\r\n\r\n";
const std::string kHeader = "Status       Local  Remote Resource                  Network\r\n" +
                            std::string(78, '-') + "\r\n";

std::string connected(char letter, const std::string& remote) {
  return std::string("Drive ") + letter + ": is now connected to " + remote + "\r\n\r\n" + kDone;
}

std::string failed(int code, const std::string& text, const std::string& user = "") {
  return "Error: (" + std::to_string(code) + ") " + text + "\r\n" +
         "Check command-line arguments for" +
         (user.empty() ? std::string(" (none supplied)") : " for user \"" + user + "\"") +
         " : use Tavu /? for help\r\n \r\n";
}

std::string row(const std::string& drive, const std::string& remote) {
  char buf[512];
  std::snprintf(buf, sizeof buf, "OK           %-2.2s     %-32s Microsoft Windows Network\r\n",
                drive.c_str(), remote.c_str());
  return buf;
}

std::string busy(char letter) {
  return std::string("There are open files and/or incomplete directory searches connection ") +
         letter + ":\r\nIs it OK to continue disconnecting and force them closed? (Y/N) [N]:\r\n";
}

// The provider's log line of a connection request.
std::string addcall(const std::string& local, const std::string& remote, int code, int flags,
                    const std::string& user = "(null)", const std::string& password = "(null)") {
  return "add local=" + local + " remote=" + remote + " password=" + password + " user=" + user +
         " flags=" + std::to_string(flags) + " scope=2 type=1 display=3 usage=1 -> " +
         std::to_string(code);
}

std::string cancelcall(char letter, int force, int code) {
  return std::string("cancel name=") + letter + ": force=" + std::to_string(force) + " -> " +
         std::to_string(code);
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    out.push_back(line);
  }
  return out;
}

// Texts 1 to 7 of each CSV row (the time stamp left out).
std::vector<std::vector<std::string>> logrows(const std::string& csv) {
  std::vector<std::vector<std::string>> out;
  for (const std::string& line : lines(csv)) {
    std::vector<std::string> cols;
    size_t from = 1, sep;
    while ((sep = line.find("\",\"", from)) != std::string::npos) {
      cols.push_back(line.substr(from, sep - from));
      from = sep + 3;
    }
    if (cols.size() < 8) {
      ADD_FAILURE() << "short row: " << line;
      continue;
    }
    out.emplace_back(cols.begin() + 1, cols.begin() + 8);
  }
  return out;
}

// The name the system gives the logged-on user.
std::string logonuser() {
  const passwd* pw = getpwuid(getuid());
  return pw ? pw->pw_name : "";
}

struct Outcome {
  std::string out;
  long code = -1;
};

// tavu.exe in a folder of its own, which also holds the provider's script,
// connection table and call log.
class ProviderRuns {
 public:
  ProviderRuns() {
    exe = installwintavu(dir.path());
    options.cwd = dir.path();
    options.env["TAVU_NP_DIR"] = zpath(dir.path());
  }
  // The prefix is shared by every test: with an empty connection table the
  // provider removes the drives it made as soon as it is loaded again, and
  // the profile forgets every remembered drive.
  ~ProviderRuns() {
    std::filesystem::remove(dir.file("connections"));
    tavu({"a:"});
    run({"wine", "reg", "delete", "HKCU\\Network", "/f"}, options);
  }
  ProviderRuns(const ProviderRuns&) = delete;
  ProviderRuns& operator=(const ProviderRuns&) = delete;

  void answers(const std::string& rules) { writefile(dir.file("answers"), rules); }
  // The provider's calls since the last look.
  std::vector<std::string> calls() {
    std::vector<std::string> out = lines(readfile(dir.file("calls")));
    std::filesystem::remove(dir.file("calls"));
    return out;
  }
  std::string table() { return readfile(dir.file("connections")); }
  std::vector<std::vector<std::string>> log() {
    auto out = logrows(readfile(dir.file("tavu.csv")));
    std::filesystem::remove(dir.file("tavu.csv"));
    return out;
  }

  RunResult tavu(const std::vector<std::string>& args) { return wine(exe, args, options); }

  // Runs each command line in one cmd.exe, which reads the full exit code of
  // each run from %ERRORLEVEL% (a Unix parent sees only its low byte).
  std::vector<Outcome> batch(const std::vector<std::vector<std::string>>& runs) {
    std::string bat;
    for (const auto& args : runs) {
      bat += "@\"" + zpath(exe) + "\"";
      for (const auto& a : args) bat += " " + a;
      bat += "\r\n@echo EXIT=%ERRORLEVEL%\r\n";
    }
    bat += "@exit /b 0\r\n";
    writefile(dir.file("runs.bat"), bat);
    RunResult r = run({"wine", "cmd", "/c", zpath(dir.file("runs.bat"))}, options);
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<Outcome> out;
    size_t at = 0, mark;
    while ((mark = r.out.find("EXIT=", at)) != std::string::npos) {
      size_t end = r.out.find("\r\n", mark);
      if (end == std::string::npos) break;
      out.push_back(
          {r.out.substr(at, mark - at), std::stol(r.out.substr(mark + 5, end - mark - 5))});
      at = end + 2;
    }
    EXPECT_EQ(out.size(), runs.size()) << r.out;
    out.resize(runs.size());
    return out;
  }

  // Whether the user's profile remembers a drive.
  bool remembered(char letter) {
    return run({"wine", "reg", "query", std::string("HKCU\\Network\\") + letter}, options).status ==
           0;
  }

  TempDir dir;
  std::string exe;
  RunOptions options;
};

class Provider : public testing::Test, public ProviderRuns {};

using Rows = std::vector<std::vector<std::string>>;
using Calls = std::vector<std::string>;

// A connection reaches the provider with every field of the request, lists
// as a drive, and goes away again.
TEST_F(Provider, ConnectListDisconnect) {
  const std::string share = R"(\\srv\share)", folder = R"(\\127.0.0.1\share\folder)";
  RunResult r = tavu({"e:", share, "pw", "/user:Bob"});
  EXPECT_EQ(r.out, connected('E', share));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(calls(), Calls{addcall("E:", share, 0, 1, "bob", "pw")});
  EXPECT_EQ(log(), (Rows{{"0", "Success", "Map", "E:", share, "bob", logonuser()}}));
  ASSERT_EQ(tavu({"q", folder}).out, connected('Q', folder));
  calls();
  log();
  EXPECT_EQ(table(), "E:\t" + share + "\nQ:\t" + folder + "\n");

  r = tavu({"e:"});
  EXPECT_EQ(r.out, kNotRemembered + kHeader + row("E:", share));
  r = tavu({"*"});
  EXPECT_EQ(r.out, kNotRemembered + kHeader + row("E:", share) + row("Q:", folder));
  EXPECT_EQ(log(), (Rows{{"0", "Success", "Drive status", "-", "-", "-", "-"},
                         {"2", "Success", "Drive status", "-", "-", "-", "-"}}));
  r = tavu({});
  EXPECT_EQ(r.out, "Use Tavu /? for help\r\n" + kNotRemembered + kHeader + row("E:", share) +
                       row("Q:", folder) + "The command completed successfully\r\n");

  r = tavu({"e:", "x", "/d"});
  EXPECT_EQ(r.out, "Drive E: was disconnected successfully\r\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(calls(), Calls{cancelcall('E', 0, 0)});
  r = tavu({"e:"});
  EXPECT_EQ(r.out, kNotRemembered + kHeader + "Drive E: is not connected to a network\r\n");
  // Wine answers 1200 for a letter that is no drive at all.
  EXPECT_EQ(log(), (Rows{{"0", "Success", "Unmap", "E:", "-", "-", "-"},
                         {"1200", "Success", "Drive status", "-", "-", "-", "-"}}));
  EXPECT_EQ(table(), "Q:\t" + folder + "\n");
}

// What the provider refuses comes back whole: the three failure lines, the
// log row and the full exit code. One attempt, no lockout line on this path.
TEST_F(Provider, RefusedConnections) {
  const struct {
    int code;
    const char* text;
  } cases[] = {
      {1326, "Logon failure: unknown user name or wrong password"},
      {5, "Access denied to the network directory"},
      {67, "The server or volume name is invalid"},
      {53, "The given network path is not valid"},
      {85, "The local device name is already in use"},
      {52, "Duplicate resource name exists on the network"},
      {1202, "The drive is already assigned to another resource"},
      {1219, "You are already connected to the resource as another username"},
      {1909, "The referenced account is currently locked out"},
  };
  std::string rules;
  std::vector<std::vector<std::string>> runs;
  for (const auto& c : cases) {
    std::string remote = "\\\\srv\\c" + std::to_string(c.code);
    rules += "add * " + remote + " " + std::to_string(c.code) + "\n";
    runs.push_back({"g:", remote, "pw", "/user:bob"});
  }
  answers(rules);
  auto outcomes = batch(runs);
  auto made = calls();
  auto rows = log();
  ASSERT_EQ(made.size(), std::size(cases));
  ASSERT_EQ(rows.size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    const std::string& remote = runs[i][1];
    SCOPED_TRACE(c.code);
    EXPECT_EQ(outcomes[i].out, failed(c.code, c.text, "bob"));
    EXPECT_EQ(outcomes[i].code, c.code);
    EXPECT_EQ(made[i], addcall("G:", remote, c.code, 1, "bob", "pw"));
    EXPECT_EQ(rows[i], (std::vector<std::string>{std::to_string(c.code), "Failure", "Map",
                                                 "G:", remote, "bob", logonuser()}));
  }
  EXPECT_EQ(table(), "");
}

// The walk over the letters: the order, the letters passed over, the codes
// that stop it, and the code it ends with when no letter is left.
TEST_F(Provider, NextFreeLetterWalk) {
  const std::string forwards = "CDEFGHIJKLMNOPQRSTUVWXYZ", backwards = "ZYXWVUTSRQPONMLKJIHGFEDC";
  answers(
      "add * \\\\srv\\s53 53\n"
      "add * \\\\srv\\s86 86\n"
      "add * \\\\srv\\s1219 1219\n"
      "add * \\\\srv\\s1326 1326\n"
      "add * \\\\srv\\s1909 1909\n"
      "add * \\\\srv\\s1222 1222\n"
      "add * \\\\srv\\s1208 1208\n"
      "add * \\\\srv\\all67 67\n"
      "add * \\\\srv\\all52 52\n"
      "add Z: \\\\srv\\last67 67\n"
      "add * \\\\srv\\last67 52\n"
      "add D: \\\\srv\\mix 5\n"
      "add E: \\\\srv\\mix 1202\n"
      "add F: \\\\srv\\mix 52\n"
      "add G: \\\\srv\\mix 67\n");
  const struct {
    std::string remote;
    bool reverse;
    long code;
    std::string out;
    std::string tried;  // the letters asked for, in order
  } cases[] = {
      // C: and Z: are the prefix's own drives: 85, the letter in use.
      {R"(\\srv\free)", false, 0, connected('D', R"(\\srv\free)"), "CD"},
      {R"(\\srv\rfree)", true, 0, connected('Y', R"(\\srv\rfree)"), "ZY"},
      {R"(\\srv\mix)", false, 0, connected('H', R"(\\srv\mix)"), "CDEFGH"},
      {R"(\\srv\s53)", false, 53, failed(53, "The given network path is not valid"), "C"},
      {R"(\\srv\s86)", true, 86, failed(86, "The password given was not valid"), "Z"},
      {R"(\\srv\s1219)", false, 1219,
       failed(1219, "You are already connected to the resource as another username"), "C"},
      {R"(\\srv\s1326)", false, 1326,
       failed(1326, "Logon failure: unknown user name or wrong password"), "C"},
      {R"(\\srv\s1909)", true, 1909,
       "* User lockout *\r\n" + failed(1909, "The referenced account is currently locked out"),
       "Z"},
      // Failures of the local system stop the walk too.
      {R"(\\srv\s1222)", false, 1222, failed(1222, "There is no network present!"), "C"},
      {R"(\\srv\s1208)", true, 1208, failed(1208, "An unknown error occurred on the network"),
       "Z"},
      {R"(\\srv\all67)", false, 2999, failed(2999, "No more drive letters available (A-Z only)"),
       forwards},
      {R"(\\srv\all52)", true, 52, failed(52, "Duplicate resource name exists on the network"),
       backwards},
      {R"(\\srv\last67)", false, 2999, failed(2999, "No more drive letters available (A-Z only)"),
       forwards},
  };
  std::vector<std::vector<std::string>> runs;
  for (const auto& c : cases) {
    runs.push_back({"*", c.remote});
    if (c.reverse) runs.back().push_back("/rev");
  }
  auto outcomes = batch(runs);
  auto made = calls();
  auto rows = log();
  ASSERT_EQ(rows.size(), std::size(cases));
  size_t at = 0;
  for (size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.remote + (c.reverse ? " /rev" : ""));
    EXPECT_EQ(outcomes[i].out, c.out);
    EXPECT_EQ(outcomes[i].code, c.code);
    std::string tried;
    for (; at < made.size() && made[at].find(" remote=" + c.remote + " ") != std::string::npos;
         ++at) {
      tried += made[at][10];  // "add local=X:"
      EXPECT_NE(made[at].find(" flags=0 "), std::string::npos) << made[at];
    }
    EXPECT_EQ(tried, c.tried);
    std::string drive = c.code == 0 ? std::string(1, c.tried.back()) + ":" : "*";
    EXPECT_EQ(rows[i],
              (std::vector<std::string>{std::to_string(c.code), c.code ? "Failure" : "Success",
                                        "Map", drive, c.remote, "-", logonuser()}));
  }
  EXPECT_EQ(at, made.size());
  EXPECT_EQ(table(), "D:\t\\\\srv\\free\nH:\t\\\\srv\\mix\nY:\t\\\\srv\\rfree\n");
}

// A connection without a letter: an empty local name; the run reports the
// resource and logs the drive it was given.
TEST_F(Provider, ConnectionWithoutALetter) {
  const std::string share = R"(\\srv\share)";
  RunResult r = tavu({"e:", share, "/nodrive"});
  EXPECT_EQ(r.out, "Connected to resource " + share + "\r\n\r\n" + kDone);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(calls(), Calls{addcall("", share, 0, 1)});
  EXPECT_EQ(log(), (Rows{{"0", "Success", "Map", "E:", share, "-", logonuser()}}));
  EXPECT_EQ(table(), "");
}

// A letter is always remembered, a walk only with persistent connections
// on; a disconnect forgets the drive only with them off.
TEST_F(Provider, ProfileFlag) {
  ASSERT_EQ(tavu({"e:", R"(\\srv\a)"}).status, 0);
  ASSERT_EQ(tavu({"*", R"(\\srv\b)"}).status, 0);        // D:
  ASSERT_EQ(tavu({"*", R"(\\srv\c)", "/p"}).status, 0);  // F:
  ASSERT_EQ(tavu({"g:", R"(\\srv\d)", "/persistent:no"}).status, 0);
  EXPECT_EQ(calls(), (Calls{addcall("E:", R"(\\srv\a)", 0, 1), addcall("C:", R"(\\srv\b)", 85, 0),
                            addcall("D:", R"(\\srv\b)", 0, 0), addcall("C:", R"(\\srv\c)", 85, 1),
                            addcall("D:", R"(\\srv\c)", 85, 1), addcall("E:", R"(\\srv\c)", 85, 1),
                            addcall("F:", R"(\\srv\c)", 0, 1), addcall("G:", R"(\\srv\d)", 0, 1)}));
  EXPECT_TRUE(remembered('E'));
  EXPECT_FALSE(remembered('D'));

  // Persistent connections off (the last run said so): forgotten.
  ASSERT_EQ(tavu({"e:", "x", "/d"}).status, 0);
  EXPECT_FALSE(remembered('E'));
  // On: the profile keeps it for the next logon.
  ASSERT_EQ(tavu({"f:", "x", "/d", "/p"}).status, 0);
  EXPECT_TRUE(remembered('F'));
  EXPECT_EQ(calls(), (Calls{cancelcall('E', 0, 0), cancelcall('F', 0, 0)}));
}

// Open files: the question is asked, and without a keyboard its answer is
// No; the drive stays. /F forces at once. The walk over all letters reports
// the busy drive and goes on.
TEST_F(Provider, BusyDrives) {
  // E: busy for three runs, G: for two, as long as they are not forced.
  answers("cancel E: 0 2401 3\ncancel G: 0 2404 2\n");
  for (const char* letter : {"e:", "f:", "g:"}) ASSERT_EQ(tavu({letter, R"(\\srv\s)"}).status, 0);
  calls();
  log();

  auto outcomes = batch({{"e:", "x", "/d"},
                         {"*", "x", "/d"},
                         {"*", "x", "/d"},
                         {"g:", "x", "/d", "/f"},
                         {"e:", "x", "/d", "/f"},
                         {"e:", "x", "/d"},
                         {"*", "x", "/d"}});
  EXPECT_EQ(outcomes[0].out,
            busy('E') + failed(2401, "This network connection has files open or requests pending"));
  EXPECT_EQ(outcomes[0].code, 2401);
  EXPECT_EQ(outcomes[1].out, busy('E') + "Error: drive E: is busy and cannot be disconnected\r\n" +
                                 "Drive F: was disconnected successfully\r\n" + busy('G') +
                                 "Error: drive G: is busy and cannot be disconnected\r\n");
  EXPECT_EQ(outcomes[1].code, 0);
  EXPECT_EQ(outcomes[2].out, busy('E') + "Error: drive E: is busy and cannot be disconnected\r\n" +
                                 busy('G') +
                                 "Error: drive G: is busy and cannot be disconnected\r\n");
  EXPECT_EQ(outcomes[2].code, 0);
  EXPECT_EQ(outcomes[3].out, "Drive G: was disconnected successfully\r\n");
  EXPECT_EQ(outcomes[4].out, "Drive E: was disconnected successfully\r\n");
  EXPECT_EQ(outcomes[5].out, failed(2250, "You do not have a valid network connection"));
  EXPECT_EQ(outcomes[5].code, 2250);
  EXPECT_EQ(outcomes[6].out, "");
  EXPECT_EQ(outcomes[6].code, 0);

  Calls want = {cancelcall('E', 0, 2401)};
  for (int run = 1; run <= 2; ++run) {
    for (char l = 'A'; l <= 'Z'; ++l) {
      int code = 2250;
      if (l == 'E') code = 2401;
      if (l == 'G') code = 2404;
      if (l == 'F') code = run == 1 ? 0 : 2250;
      want.push_back(cancelcall(l, 0, code));
    }
  }
  want.push_back(cancelcall('G', 1, 0));
  want.push_back(cancelcall('E', 1, 0));
  want.push_back(cancelcall('E', 0, 2250));
  for (char l = 'A'; l <= 'Z'; ++l) want.push_back(cancelcall(l, 0, 2250));
  EXPECT_EQ(calls(), want);

  const std::string user = logonuser();
  EXPECT_EQ(log(), (Rows{{"2401", "Failure", "Unmap", "E:", "-", "-", user},
                         {"0", "Success", "Unmap", "*", "-", "-", "-"},
                         {"0", "Success", "Unmap", "*", "-", "-", "-"},
                         {"0", "Success", "Unmap", "G:", "-", "-", "-"},
                         {"0", "Success", "Unmap", "E:", "-", "-", "-"},
                         {"2250", "Failure", "Unmap", "E:", "-", "-", user},
                         {"0", "Success", "Unmap", "*", "-", "-", "-"}}));
  EXPECT_EQ(table(), "");
}

// Disconnecting every letter ends with the code of the first letter that
// could not be disconnected, each such letter named; the others go on.
TEST_F(Provider, DisconnectAllEndsWithTheFirstFailure) {
  answers("cancel E: 0 5 1\n");
  for (const char* letter : {"e:", "f:"}) ASSERT_EQ(tavu({letter, R"(\\srv\s)"}).status, 0);
  calls();
  log();
  auto outcomes = batch({{"*", "x", "/d"}, {"*", "x", "/d"}});
  EXPECT_EQ(outcomes[0].out,
            "Error: drive E: could not be disconnected: (5) Access denied to the network "
            "directory\r\n"
            "Drive F: was disconnected successfully\r\n");
  EXPECT_EQ(outcomes[0].code, 5);
  EXPECT_EQ(outcomes[1].out, "Drive E: was disconnected successfully\r\n");
  EXPECT_EQ(outcomes[1].code, 0);
  EXPECT_EQ(log(), (Rows{{"5", "Failure", "Unmap", "*", "-", "-", logonuser()},
                         {"0", "Success", "Unmap", "*", "-", "-", "-"}}));
  EXPECT_EQ(table(), "");
}

// Quiet mode keeps the busy question and the lockout line, and nothing else.
TEST_F(Provider, QuietRuns) {
  answers("cancel E: 0 2401\nadd * \\\\srv\\lock 1909\n");
  for (const char* letter : {"e:", "f:"}) ASSERT_EQ(tavu({letter, R"(\\srv\s)"}).status, 0);
  auto outcomes = batch({{"*", "x", "/d", "/q"}, {"*", R"(\\srv\lock)"}, {"e:", R"(\\srv\s)"}});
  EXPECT_EQ(outcomes[0].out, busy('E'));
  EXPECT_EQ(outcomes[0].code, 0);
  EXPECT_EQ(outcomes[1].out, "* User lockout *\r\n");
  EXPECT_EQ(outcomes[1].code, 1909);
  EXPECT_EQ(outcomes[2].out, "");
  EXPECT_EQ(outcomes[2].code, 85);
  EXPECT_EQ(table(), "E:\t\\\\srv\\s\n");
}

// A password saved after a connection is handed to the provider by a later
// run that gives none.
TEST_F(Provider, SavedPasswordReachesTheProvider) {
  const std::string share = R"(\\srv\share)";
  ASSERT_EQ(tavu({"e:", share, "s3cret", "/user:bob", "/save"}).status, 0);
  ASSERT_EQ(tavu({"e:", "x", "/d"}).status, 0);
  ASSERT_EQ(tavu({"f:", R"(\\SRV\other)", "/user:Bob"}).status, 0);
  ASSERT_EQ(tavu({"g:", share, "/user:carol"}).status, 0);
  EXPECT_EQ(calls(), (Calls{addcall("E:", share, 0, 1, "bob", "s3cret"), cancelcall('E', 0, 0),
                            addcall("F:", R"(\\SRV\other)", 0, 1, "bob", "s3cret"),
                            addcall("G:", share, 0, 1, "carol")}));
}

// Where no server decides the outcome, both builds print and log the same:
// the status of no drives, a disconnect of a letter that has none, and a
// server that cannot be reached (the provider answers as the POSIX build
// finds, with nothing listening on the SMB port).
TEST_F(Provider, SameAsThePosixBuild) {
  const std::string share = R"(\\127.0.0.1\share)";
  answers("add * " + share + " 53\n");
  TempDir other;
  const std::string posix = installtavu(other.path());
  const RunOptions posixoptions = nativeoptions(other.path());
  const std::vector<std::string> cases[] = {
      {},
      {"*"},
      {"e:", "x", "/d"},
      {"*", "x", "/d"},
      {"e:", share, "pw", "/user:bob"},
      {"*", share, "/rev"},
      {"e:", share, "/nodrive"},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(args.empty() ? "(none)" : args[0] + " " + args[1 % args.size()]);
    RunResult w = tavu(args);
    std::vector<std::string> argv{posix};
    argv.insert(argv.end(), args.begin(), args.end());
    RunResult n = run(argv, posixoptions);
    EXPECT_EQ(lf(w.out), withoutfolder(n.out));
    EXPECT_EQ(w.status, n.status);
    EXPECT_EQ(log(), logrows(readfile(other.file("tavu.csv"))));
    std::filesystem::remove(other.file("tavu.csv"));
  }
}

// The same command lines through both builds: the POSIX build against a
// real smbd, the Windows build through the provider, scripted to answer what
// that server answers. The output (line ends aside), the exit status and the
// log rows agree.
class BothBuilds : public SmbdTest {
 protected:
  ProviderRuns win;
};

TEST_F(BothBuilds, ConnectRefuseListDisconnect) {
  const std::string share = R"(\\127.0.0.1\share)";
  win.answers("add Y: " + share +
              " 1326 1\n"
              "add Y: \\\\127.0.0.1\\nosuch 67\n"
              "add Y: \\\\127.0.0.1\\private 5\n");
  const std::vector<std::string> steps[] = {
      {"x:", share, kAlice.password, "/user:alice"},
      {"y:", share, "wrong", "/user:alice"},
      {"y:", R"(\\127.0.0.1\nosuch)", kAlice.password, "/user:alice"},
      {"y:", R"(\\127.0.0.1\private)", kAlice.password, "/user:alice"},
      {"x:", R"(\\127.0.0.1\other)", kAlice.password, "/user:alice"},
      {"y:", share + R"(\folder)", kAlice.password, "/user:alice"},
      {"x:"},
      {"*"},
      {},
      {"x:", "x", "/d"},
      {"x:", "x", "/d"},
      {"*", "x", "/d"},
      {"*"},
  };
  for (const auto& args : steps) {
    SCOPED_TRACE(args.empty() ? "(none)" : args[0] + " " + args[1 % args.size()]);
    RunResult w = win.tavu(args);
    RunResult n = tavu(args);
    EXPECT_EQ(lf(w.out), withoutfolder(n.out));
    EXPECT_EQ(w.status, n.status);
    EXPECT_EQ(win.log(), logrows(readfile(dir.file("tavu.csv"))));
    std::filesystem::remove(dir.file("tavu.csv"));
  }
  EXPECT_EQ(win.table(), "");
}

}  // namespace
}  // namespace tavu::test
