// A throwaway Samba server on 127.0.0.1 for end-to-end tests.
//
// Everything it keeps (configuration, password database, locks, logs and the
// shared folders) lives in a temporary folder that goes with it. It serves:
//   share     a folder with a subfolder "folder" and a file "file.txt";
//             names SMB refuses (a:b) are stored with their real characters
//   other     an empty folder
//   private   a folder only carol may use
//   readonly  a read-only share holding "file.txt"
// to these users (Samba names; the system accounts behind them are
// tavutest_<name>, made once with useradd when missing):
//   alice / secret    enabled
//   bob   / bobpw     disabled
//   carol / carolpw   enabled
//   dave  / davepw    locked out
//
// Serving other users needs root; without it, or without smbd, the server
// does not start and whynot() tells why, for the tests to skip.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <string>
#include <vector>

#include "support/process.h"
#include "support/testsupport.h"

namespace tavu::test {

struct SmbAccount {
  const char* name;
  const char* password;
};

inline constexpr SmbAccount kAlice{"alice", "secret"};
inline constexpr SmbAccount kBob{"bob", "bobpw"};
inline constexpr SmbAccount kCarol{"carol", "carolpw"};
inline constexpr SmbAccount kDave{"dave", "davepw"};

class Smbd {
 public:
  Smbd();
  // A server on the given port (one that a test chose beforehand).
  explicit Smbd(int port);
  ~Smbd();
  Smbd(const Smbd&) = delete;
  Smbd& operator=(const Smbd&) = delete;

  bool running() const { return pid_ > 0; }
  // Why the server is not running; empty while it runs.
  const std::string& whynot() const { return whynot_; }
  int port() const { return port_; }
  // Stops the server (all its processes) where it stands, as a hung server;
  // false lets it go on.
  void hold(bool stopped);
  // The folder shared as "share".
  std::string sharedir() const { return dir_.file("share"); }
  // Stops the server and starts it again on the same port, with the
  // passwords as they are now (every client connection is lost).
  bool restart();
  // Sets an account's password, as an administrator does.
  bool setpassword(const SmbAccount& account, const std::string& password);
  // The server's log (authentication audited: each refused logon is a line
  // with its NT status).
  std::string log() const;

 private:
  bool prepare();
  bool start();
  bool launch();
  void stop();

  TempDir dir_;
  std::string whynot_;
  int port_ = 0;
  int wantport_ = 0;  // 0: any free port
  pid_t pid_ = 0;
  bool accounts_ = false;  // the password database is made
};

// A TCP port on 127.0.0.1 on which nothing listens at the time of the call.
int freeport();

// Options for runs of the executable kept inside dir: it is the working
// folder and holds the session, profile and home folders the environment
// names; no Kerberos ticket; servers are reached on port.
RunOptions isolatedrun(const TempDir& dir, int port);

// Detaches every drive mount (type fuse.tavu) at or below the folder: what
// a session's end does to the drives' folders. Their servers then end.
void unmountunder(const std::string& folder);

// Tests of the executable against the server: one server for the suite;
// for each test a fresh folder holding the executable (so its settings file
// and log land there) and the session, profile and home folders its
// environment names, with TAVU_SMB_PORT set to the server's port and no
// Kerberos ticket. Without a server the tests skip, or fail where CI is set
// (a machine set up for the tests).
class SmbdTest : public testing::Test {
 protected:
  static void SetUpTestSuite();
  static void TearDownTestSuite();
  void SetUp() override;
  void TearDown() override;

  // The folder a letter is mounted at (TAVU_DRIVES is not set: ~/drives).
  std::string drivefolder(char letter) const { return dir.file("home/drives/") + letter; }

  // Runs the installed executable with the arguments.
  RunResult tavu(const std::vector<std::string>& args);

  static Smbd* server;
  TempDir dir;
  std::string exe;
  RunOptions options;
};

}  // namespace tavu::test
