// A throwaway Windows domain for end-to-end tests: a Samba AD domain
// controller and a second file server (tests/support/domain.sh says what
// they serve), inside a private network and mount namespace of their own.
//
// The namespace is held by a small process of the test program; when the
// program ends (or dies), that process ends every process left inside it,
// so no daemon outlives the tests. The test program enters the namespace
// for the tests that use the domain (enter(), leave()): the runs it starts
// then reach dc.tavu.test and fs2.tavu.test, and the drive folders they
// mount are seen by the test itself. Nothing outside the namespace changes.
//
// Bringing it up needs root, samba-ad-dc and krb5-user; without them
// whynot() tells why, for the tests to skip.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <string>
#include <vector>

#include "support/process.h"
#include "support/testsupport.h"

namespace tavu::test {

// The domain's users: each one's password is its name followed by "-pw1".
struct DomainUser {
  const char* name;
  std::string password() const { return std::string(name) + "-pw1"; }
};

class Domain {
 public:
  Domain();
  ~Domain();
  Domain(const Domain&) = delete;
  Domain& operator=(const Domain&) = delete;

  bool running() const { return whynot_.empty(); }
  const std::string& whynot() const { return whynot_; }
  // Seconds the bring-up took.
  double startseconds() const { return startseconds_; }

  // Moves this process into the domain's namespace and back out. A process
  // with more than one thread can't change its mount namespace.
  bool enter();
  void leave();

  // The realm's Kerberos configuration (for KRB5_CONFIG).
  std::string krb5conf() const { return dir_.file("krb5.conf"); }
  // The DC's log: every logon it took or refused, one "Auth:" or
  // "Successful AuthZ:" line each.
  std::string dclog() const { return readfile(dir_.file("dc/log/samba.log")); }
  // fs2's log, the same lines for its own logons.
  std::string fs2log() const { return readfile(dir_.file("fs2/log/smbd.log")); }
  // The DC's share "share" on disk.
  std::string sharedir() const { return dir_.file("dc/share"); }
  // Drops every SMB connection the DC has from clients: each client must
  // log on again, as after a server restart.
  void dropclients() const;
  // samba-tool against the DC (inside the namespace).
  RunResult tool(const std::vector<std::string>& args) const;

 private:
  bool up();

  TempDir dir_;
  std::string whynot_;
  double startseconds_ = 0;
  pid_t holder_ = 0;
  int alive_ = -1;  // the holder ends when this pipe closes
  int nsnet_ = -1, nsmnt_ = -1;
  int ownnet_ = -1, ownmnt_ = -1;
  std::string cwd_;
};

// The test program's one domain: brought up by the first test that asks for
// it, ended when the program ends.
Domain& domain();

// Tests of the executable against the domain. The suite runs inside the
// domain's namespace; each test gets a fresh folder as SmbdTest gives it,
// its own Kerberos credentials cache (empty until kinit()) and the realm's
// configuration. Without the domain the tests skip, or fail where CI is set.
class DomainTest : public testing::Test {
 protected:
  static void SetUpTestSuite();
  static void TearDownTestSuite();
  void SetUp() override;
  void TearDown() override;

  std::string drivefolder(char letter) const { return dir.file("home/drives/") + letter; }
  RunResult tavu(const std::vector<std::string>& args);
  // kinit into this test's cache, for lifetime ("3m") when given.
  RunResult kinit(const DomainUser& user, const std::string& lifetime = "");
  std::string ccache() const { return dir.file("krb5cc"); }

  // The DC's and fs2's logs since this test began.
  std::string dclog() const;
  std::string fs2log() const;
  // How many lines of a log hold every one of the texts.
  static size_t lines(const std::string& log, const std::vector<std::string>& texts);

  TempDir dir;
  std::string exe;
  RunOptions options;

 private:
  size_t dcstart_ = 0;
  size_t fs2start_ = 0;
};

}  // namespace tavu::test
