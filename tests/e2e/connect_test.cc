// The real executable against a real smbd on 127.0.0.1: connecting,
// refusing, disconnecting and listing.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <thread>

#include "support/process.h"
#include "support/smbd.h"
#include "support/testsupport.h"
#include "support/texts.h"

namespace tavu::test {
namespace {

const std::string kShare = R"(\\127.0.0.1\share)";
const std::string kOther = R"(\\127.0.0.1\other)";
const std::string kAsAlice = std::string("/user:") + kAlice.name;

const std::string kDone = "The command was completed successfully\n";

std::string failed(int code, const std::string& text, const std::string& user) {
  return "Error: (" + std::to_string(code) + ") " + text + "\n" +
         "Check command-line arguments for" +
         (user.empty() ? std::string(" (none supplied)") : " for user \"" + user + "\"") +
         " : use Tavu /? for help\n \n";
}

const std::string kLogonFailure = "Logon failure: unknown user name or wrong password";

// One row of the status table.
std::string row(const char* status, const std::string& drive, const std::string& remote) {
  char buf[512];
  std::snprintf(buf, sizeof buf, "%s  %-2.2s     %-32s Microsoft Windows Network\n", status,
                drive.c_str(), remote.c_str());
  return buf;
}

// A loopback port that accepts connections, counts them and hangs up: it
// shows whether a run contacted the server at all.
class Counter {
 public:
  Counter() {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && listen(fd_, 16) == 0 &&
        getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
      port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] {
      for (;;) {
        int c = accept(fd_, nullptr, nullptr);
        if (c < 0) return;
        ++count_;
        close(c);
      }
    });
  }
  ~Counter() {
    shutdown(fd_, SHUT_RDWR);
    thread_.join();
    close(fd_);
  }
  int port() const { return port_; }
  int count() const { return count_; }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::atomic<int> count_{0};
  std::thread thread_;
};

class Connect : public SmbdTest {
 protected:
  // The success message, and the line naming the letter's folder.
  std::string connected(char letter, const std::string& remote) {
    return std::string("Drive ") + letter + ": is now connected to " + remote + "\n\n" + kDone +
           "Drive " + letter + ": is the folder " + drivefolder(letter) + "\n";
  }

  // The same against another port.
  RunResult tavuat(int port, const std::vector<std::string>& args) {
    RunOptions saved = options;
    options.env["TAVU_SMB_PORT"] = std::to_string(port);
    RunResult r = tavu(args);
    options = saved;
    return r;
  }

  std::string session() { return readfile(dir.file("run/tavu/connections")); }
  std::string profile() { return readfile(dir.file("state/tavu/remembered")); }
  std::string log() { return readfile(dir.file("tavu.csv")); }
  // Logging out: the session's connections and their mounts are gone, the
  // profile stays.
  void logout() {
    unmountunder(dir.path());
    std::remove(dir.file("run/tavu/connections").c_str());
  }

  static std::string entry(const std::string& local, const std::string& remote,
                           const std::string& user) {
    return local + "\t" + remote + "\t" + user + "\n";
  }
  static std::string logrow(const std::string& code, const char* outcome, const std::string& drive,
                            const std::string& remote, const std::string& user) {
    return "\"" + code + "\",\"" + outcome + "\",\"Map\",\"" + drive + "\",\"" + remote + "\",\"" +
           user + "\",\"root\",\"-\"";
  }

};

TEST_F(Connect, ConnectsALetterAndRecordsIt) {
  RunResult r = tavu({"x:", kShare, kAlice.password, kAsAlice});
  EXPECT_EQ(r.out, connected('X', kShare));
  EXPECT_EQ(r.status, 0);
  // The entry names the mounted folder and the server that serves it.
  EXPECT_TRUE(session().starts_with("tavu-connections 2\nX:\t" + kShare + "\talice\t" +
                                    drivefolder('X') + "\t"))
      << session();
  // A drive is always remembered (the front end asks for it).
  EXPECT_NE(profile().find(entry("X:", kShare, "alice")), std::string::npos);
  EXPECT_NE(log().find(logrow("0", "Success", "X:", kShare, "alice")), std::string::npos) << log();

  // A folder below the share, and the listing of the drive.
  const std::string folder = kShare + R"(\folder)";
  r = tavu({"y:", folder, kAlice.password, kAsAlice});
  EXPECT_EQ(r.out, connected('Y', folder));
  r = tavu({"y:"});
  EXPECT_EQ(r.out, "New Tavu connections will not be remembered by Windows\n\n" + kStatusHeader +
                       row("OK         ", "Y:", folder));
  EXPECT_EQ(r.status, 0);
}

TEST_F(Connect, NextFreeLetterForwardsAndInReverse) {
  RunResult r = tavu({"*", kShare, kAlice.password, kAsAlice});
  EXPECT_EQ(r.out, connected('C', kShare));
  EXPECT_EQ(r.status, 0);
  r = tavu({"*", kShare, kAlice.password, kAsAlice, "/rev"});
  EXPECT_EQ(r.out, connected('Z', kShare));
  EXPECT_NE(log().find(logrow("0", "Success", "Z:", kShare, "alice")), std::string::npos) << log();
  for (const char* letter : {"d:", "e:", "f:"})
    ASSERT_EQ(tavu({letter, kShare, kAlice.password, kAsAlice}).status, 0) << letter;

  // C: to F: are taken: the walk passes them without a word to the server
  // and asks it once, for G:.
  Counter counter;
  r = tavuat(counter.port(), {"*", kShare, kAlice.password, kAsAlice});
  EXPECT_EQ(r.out, failed(53, "The given network path is not valid", "alice"));
  EXPECT_EQ(counter.count(), 1);
  r = tavu({"*", kShare, kAlice.password, kAsAlice});
  EXPECT_EQ(r.out, connected('G', kShare));
}

// Runs at once share the letters out: each gets its own, and once the 24
// are gone the others answer that none is left.
TEST_F(Connect, NextFreeLetterUnderParallelRuns) {
  const int runs = 30;
  std::string script = "for i in $(seq 1 " + std::to_string(runs) +
                       "); do ( \"$TAVU\" '*' '" + kShare + "' " + kAlice.password + " " + kAsAlice +
                       " >out.$i 2>&1; echo $? >rc.$i ) & done; wait";
  RunOptions saved = options;
  options.env["TAVU"] = exe;
  RunResult all = run({"/bin/sh", "-c", script}, options);
  options = saved;
  ASSERT_EQ(all.status, 0) << all.err;

  std::string letters;
  int none = 0;
  for (int i = 1; i <= runs; ++i) {
    std::string out = readfile(dir.file("out." + std::to_string(i)));
    std::string rc = readfile(dir.file("rc." + std::to_string(i)));
    const std::string prefix = "Drive ";
    if (rc == "0\n") {
      ASSERT_EQ(out.rfind(prefix, 0), 0u) << out;
      char letter = out[prefix.size()];
      EXPECT_EQ(out, connected(letter, kShare));
      letters += letter;
    } else {
      EXPECT_EQ(rc, std::to_string(2999 % 256) + "\n") << out;
      EXPECT_EQ(out, failed(2999, "No more drive letters available (A-Z only)", "alice"));
      ++none;
    }
  }
  std::sort(letters.begin(), letters.end());
  EXPECT_EQ(letters, "CDEFGHIJKLMNOPQRSTUVWXYZ");
  EXPECT_EQ(none, runs - 24);
  // One entry a letter, each with its drive's folder.
  std::string got = session();
  EXPECT_TRUE(got.starts_with("tavu-connections 2\n")) << got;
  EXPECT_EQ(std::count(got.begin(), got.end(), '\n'), 25) << got;
  for (char c : letters)
    EXPECT_NE(got.find(std::string("\n") + c + ":\t" + kShare + "\talice\t" + drivefolder(c) + "\t"),
              std::string::npos)
        << c;
  EXPECT_EQ(tavu({"*", "/d", "/q"}).status, 0);
}

TEST_F(Connect, ConnectsWithoutALetter) {
  RunResult r = tavu({"x:", kShare, kAlice.password, kAsAlice, "/nodrive"});
  EXPECT_EQ(r.out, "Connected to resource " + kShare + "\n\n" + kDone);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(session(), "tavu-connections 1\n" + entry("", kShare, "alice"));
  EXPECT_EQ(profile(), "");
  EXPECT_NE(log().find(logrow("0", "Success", "X:", kShare, "alice")), std::string::npos) << log();
}

// What the server refuses, with the code of each refusal in the three
// failure lines, the log row and the exit status.
TEST_F(Connect, ServerRefusals) {
  const int unused = freeport();
  struct {
    std::string remote;
    SmbAccount as;
    int port;  // 0: the server's
    int code;
    std::string text;
  } cases[] = {
      {kShare, {"alice", "wrong"}, 0, 1326, kLogonFailure},
      {kShare, {"nobody", "secret"}, 0, 1326, kLogonFailure},
      {kShare, kBob, 0, 1326, kLogonFailure},   // a disabled account
      {kShare, kDave, 0, 1909, "The referenced account is currently locked out"},
      {R"(\\127.0.0.1\nosuch)", kAlice, 0, 67, "The server or volume name is invalid"},
      {R"(\\127.0.0.1\private)", kAlice, 0, 5, "Access denied to the network directory"},
      {kShare + R"(\nosuch)", kAlice, 0, 53, "The given network path is not valid"},
      {kShare + R"(\file.txt)", kAlice, 0, 53, "The given network path is not valid"},
      {kShare, kAlice, unused, 53, "The given network path is not valid"},
      // Characters that mean something in a URL stay part of the share's
      // name: no other share, user or server is reached.
      {R"(\\127.0.0.1\share?x)", kAlice, 0, 67, "The server or volume name is invalid"},
      {R"(\\127.0.0.1\share#x)", kAlice, 0, 67, "The server or volume name is invalid"},
      {R"(\\127.0.0.1\share@127.0.0.1)", kAlice, 0, 67, "The server or volume name is invalid"},
      {R"(\\127.0.0.1\sh%61re)", kAlice, 0, 67, "The server or volume name is invalid"},
  };
  for (const auto& c : cases) {
    RunResult r = tavuat(c.port ? c.port : server->port(),
                         {"x:", c.remote, c.as.password, std::string("/user:") + c.as.name});
    EXPECT_EQ(r.out, failed(c.code, c.text, c.as.name)) << c.remote << " " << c.as.name;
    EXPECT_EQ(r.status, c.code % 256) << c.remote << " " << c.as.name;
    EXPECT_NE(log().find(logrow(std::to_string(c.code), "Failure", "X:", c.remote, c.as.name)),
              std::string::npos)
        << log();
  }
  EXPECT_EQ(session(), "");
  EXPECT_EQ(profile(), "");
  // The folders made for X: go with each refusal.
  struct stat st;
  EXPECT_NE(lstat(dir.file("home/drives").c_str(), &st), 0) << "a refused connect left its folder";
}

TEST_F(Connect, UnknownServerName) {
  // Names resolve from the lmhosts file alone: the lookup leaves no trace
  // on the network.
  mkdir(dir.file("home/.smb").c_str(), 0700);
  writefile(dir.file("home/.smb/smb.conf"), "[global]\n  name resolve order = lmhosts\n");
  RunResult r = tavu({"x:", R"(\\tavu-no-such-server\share)", kAlice.password, kAsAlice});
  EXPECT_EQ(r.out, failed(53, "The given network path is not valid", "alice"));
  EXPECT_EQ(r.status, 53);
}

// With no network interface up, the run fails as a connection does, with
// its row in the log, rather than ending as a command-line error.
TEST_F(Connect, NoNetworkInterfaceUp) {
  if (run({"unshare", "-n", "true"}).status != 0) GTEST_SKIP() << "unshare -n needs root";
  RunResult r = run({"unshare", "-n", exe, "x:", kShare, kAlice.password, kAsAlice}, options);
  EXPECT_EQ(r.out, failed(1222, "There is no network present!", "alice"));
  EXPECT_EQ(r.status, 1222 % 256);
  EXPECT_EQ(r.err, "");
  EXPECT_NE(log().find("\"1222\",\"Failure\",\"Map\",\"X:\""), std::string::npos) << log();
  EXPECT_EQ(readfile(dir.file("run/tavu/connections")).find("X:"), std::string::npos);
}

TEST_F(Connect, NoUserNameMeansTheLoggedOnUser) {
  // The logged-on user (root) has no account on the test server.
  RunResult r = tavu({"x:", kShare});
  EXPECT_EQ(r.out, failed(1326, kLogonFailure, ""));
  EXPECT_EQ(r.status, 1326 % 256);
}

// Refusals that need no server: the counter sees no connection.
TEST_F(Connect, RefusalsBeforeAnyContact) {
  ASSERT_EQ(tavu({"x:", kShare, kAlice.password, kAsAlice}).status, 0);
  Counter counter;
  struct {
    std::vector<std::string> args;
    int code;
    std::string text;
    std::string user;
  } cases[] = {
      {{"x:", kOther, kAlice.password, kAsAlice}, 85, "The local device name is already in use", "alice"},
      {{"y:", kOther, kCarol.password, "/user:carol"},
       1219,
       "You are already connected to the resource as another username",
       "carol"},
      {{"y:", R"(\\alice@127.0.0.1\share)", kAlice.password, kAsAlice},
       67,
       "The server or volume name is invalid",
       "alice"},
      {{"y:", R"(\\127.0.0.1:1\share)", kAlice.password, kAsAlice},
       67,
       "The server or volume name is invalid",
       "alice"},
      {{"y:", R"(\\127.0.0.1)", kAlice.password, kAsAlice}, 67, "The server or volume name is invalid", "alice"},
      {{"y:", kShare + "\\", kAlice.password, kAsAlice}, 53, "The given network path is not valid", "alice"},
  };
  for (const auto& c : cases) {
    RunResult r = tavuat(counter.port(), c.args);
    EXPECT_EQ(r.out, failed(c.code, c.text, c.user)) << c.args[1];
    EXPECT_EQ(r.status, c.code % 256) << c.args[1];
  }
  // A letter's folder that is not an empty folder of the user's.
  writefile(drivefolder('P'), "a file\n");
  mkdir(drivefolder('Q').c_str(), 0700);
  writefile(drivefolder('Q') + "/kept.txt", "kept\n");
  for (const char* letter : {"p:", "q:"}) {
    RunResult r = tavuat(counter.port(), {letter, kShare, kAlice.password, kAsAlice});
    EXPECT_EQ(r.out, failed(85, "The local device name is already in use", "alice")) << letter;
  }
  EXPECT_EQ(readfile(drivefolder('P')), "a file\n");
  EXPECT_EQ(readfile(drivefolder('Q') + "/kept.txt"), "kept\n");
  EXPECT_EQ(counter.count(), 0);

  // After logging out X: is only remembered: for another resource it is
  // refused, for its own it connects again.
  logout();
  RunResult r = tavuat(counter.port(), {"x:", kOther, kAlice.password, kAsAlice});
  EXPECT_EQ(r.out, failed(1202, "The drive is already assigned to another resource", "alice"));
  EXPECT_EQ(counter.count(), 0);
  r = tavu({"x:", kShare, kAlice.password, kAsAlice});
  EXPECT_EQ(r.out, connected('X', kShare));
}

TEST_F(Connect, DisconnectsOneAndAll) {
  for (const char* letter : {"x:", "y:"})
    ASSERT_EQ(tavu({letter, kShare, kAlice.password, kAsAlice}).status, 0);
  ASSERT_EQ(tavu({"*", kOther, kAlice.password, kAsAlice}).status, 0);  // C:

  RunResult r = tavu({"x:", "x", "/d"});
  EXPECT_EQ(r.out, "Drive X: was disconnected successfully\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(session().find("X:"), std::string::npos);

  r = tavu({"x:", "x", "/d"});
  EXPECT_EQ(r.out, failed(2250, "You do not have a valid network connection", ""));
  EXPECT_EQ(r.status, 2250 % 256);

  r = tavu({"*", "x", "/d"});
  EXPECT_EQ(r.out, "Drive C: was disconnected successfully\nDrive Y: was disconnected successfully\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(session(), "tavu-connections 1\n");

  r = tavu({});
  EXPECT_EQ(r.out, "Use Tavu /? for help\nNew Tavu connections will not be remembered by Windows\n\n" +
                       kStatusHeader + "No active network connections found\n");
}

// The short forms of the help screen: a lone drive (or the star) with /d.
TEST_F(Connect, ShortDisconnectForms) {
  for (const char* letter : {"x:", "y:"})
    ASSERT_EQ(tavu({letter, kShare, kAlice.password, kAsAlice}).status, 0);
  ASSERT_EQ(tavu({"*", kOther, kAlice.password, kAsAlice}).status, 0);  // C:

  RunResult r = tavu({"x:", "/d"});
  EXPECT_EQ(r.out, "Drive X: was disconnected successfully\n");
  EXPECT_EQ(r.status, 0);
  r = tavu({"x:", "-d"});
  EXPECT_EQ(r.out, failed(2250, "You do not have a valid network connection", ""));
  EXPECT_EQ(r.status, 2250 % 256);
  EXPECT_NE(log().find("\"0\",\"Success\",\"Unmap\",\"X:\""), std::string::npos) << log();

  r = tavu({"y:"});
  EXPECT_EQ(r.out, "New Tavu connections will not be remembered by Windows\n\n" + kStatusHeader +
                       row("OK         ", "Y:", kShare));
  r = tavu({"*", "/d"});
  EXPECT_EQ(r.out, "Drive C: was disconnected successfully\nDrive Y: was disconnected successfully\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(session(), "tavu-connections 1\n");
  EXPECT_NE(log().find("\"0\",\"Success\",\"Unmap\",\"*\""), std::string::npos) << log();
}

// Remembered connections outlive the session; the others don't.
TEST_F(Connect, PersistentConnectionsAfterLogout) {
  ASSERT_EQ(tavu({"x:", kShare, kAlice.password, kAsAlice}).status, 0);   // a letter: remembered
  ASSERT_EQ(tavu({"*", kOther, kAlice.password, kAsAlice}).status, 0);    // C:, not remembered
  RunResult r = tavu({"/persistent"});
  EXPECT_EQ(r.out, "New Tavu connections will be remembered by Windows\n\n"
                   "The command completed successfully\n");
  ASSERT_EQ(tavu({"*", kOther, kAlice.password, kAsAlice, "/rev"}).status, 0);  // Z:, remembered

  r = tavu({});
  EXPECT_EQ(r.out, "Use Tavu /? for help\nNew Tavu connections will be remembered by Windows\n\n" +
                       kStatusHeader + row("OK         ", "C:", kOther) +
                       row("OK         ", "X:", kShare) + row("OK         ", "Z:", kOther) +
                       "The command completed successfully\n");

  logout();
  r = tavu({});
  EXPECT_EQ(r.out, "Use Tavu /? for help\nNew Tavu connections will be remembered by Windows\n\n" +
                       kStatusHeader + row("Unavailable", "X:", kShare) +
                       row("Unavailable", "Z:", kOther) + "The command completed successfully\n");
  EXPECT_EQ(r.status, 0);
}

}  // namespace
}  // namespace tavu::test
