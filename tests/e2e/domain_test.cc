// The real executable in a Windows domain (tests/support/domain.h): logons
// with a Kerberos ticket and with domain passwords, what the DC counts of
// them, DFS links and /RESTORE. Which kind of logon happened, and how many
// were refused, is read from the DC's own log.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "support/domain.h"
#include "support/process.h"
#include "support/testsupport.h"

namespace tavu::test {
namespace {

const std::string kShare = R"(\\dc.tavu.test\share)";
const std::string kPrivate = R"(\\dc.tavu.test\private)";
const std::string kDfsRoot = R"(\\dc.tavu.test\dfsroot)";
const std::string kFs2 = R"(\\fs2.tavu.test\other)";

constexpr DomainUser kAlice{"alice"};
constexpr DomainUser kBob{"bob"};
constexpr DomainUser kCarol{"carol"};
constexpr DomainUser kDave{"dave"};
constexpr DomainUser kErin{"erin"};

constexpr int kStatus1326 = 1326 % 256;
constexpr int kStatus1909 = 1909 % 256;

const std::string kDone = "The command was completed successfully\n";
const std::string kTicketNeeded = "a Kerberos ticket or a password is needed";

// The DC's log lines of a logon, as Samba writes them.
const std::string kKerberos = "Successful AuthZ: [SMB2,krb5]";
const std::string kNtlmOk = "Successful AuthZ: [SMB2,NTLMSSP]";
const std::string kNtlm = "Auth: [SMB2,NTLMSSP]";
const std::string kRefused = "status [NT_STATUS_WRONG_PASSWORD]";
// A connect is one logon. The drive's connections for open files log on
// later, each when it is first used, with the credentials the connect
// used: at most this many more for one drive.
constexpr size_t kDriveLogons = 2;

std::string who(const DomainUser& u, const std::string& domain = "TAVU") {
  return "user [" + domain + "]\\[" + u.name + "]";
}
std::string asuser(const DomainUser& u) { return std::string("/user:TAVU\\") + u.name; }

using DomainLogon = DomainTest;

// Single sign-on: a ticket and no password; the drive works, and the DC saw
// a Kerberos logon, not NTLM (a fallback would hide a broken Kerberos).
TEST_F(DomainLogon, TicketLogsOnWithKerberos) {
  ASSERT_EQ(kinit(kAlice).status, 0);
  RunResult r = tavu({"x:", kShare});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(readfile(drivefolder('X') + "/file.txt"), "from the DC\n");
  writefile(drivefolder('X') + "/alice.txt", "written by alice\n");
  EXPECT_EQ(readfile(domain().sharedir() + "/alice.txt"), "written by alice\n");
  std::string log = dclog();
  EXPECT_GE(lines(log, {kKerberos, who(kAlice)}), 1u) << log;
  EXPECT_EQ(lines(log, {"NTLMSSP"}), 0u) << log;
  EXPECT_EQ(lines(log, {"ANONYMOUS"}), 0u) << log;
  EXPECT_EQ(tavu({"x:", "/d"}).status, 0);
}

// No ticket and no password: the run says what is missing and gives 1326.
TEST_F(DomainLogon, WithoutTicketOrPasswordSaysWhatIsNeeded) {
  RunResult r = tavu({"x:", kShare});
  EXPECT_EQ(r.status, kStatus1326) << r.out << r.err;
  EXPECT_NE(r.err.find(kTicketNeeded), std::string::npos) << r.err;
  EXPECT_EQ(listdir(dir.file("home/drives")).size(), 0u);
  // An ended ticket is no ticket: the same, and nothing reaches the DC as
  // a refused logon.
  ASSERT_EQ(kinit(kAlice, "3m").status, 0);
  ASSERT_EQ(run({"kdestroy"}, options).status, 0);
  r = tavu({"y:", kShare});
  EXPECT_EQ(r.status, kStatus1326) << r.out << r.err;
  EXPECT_NE(r.err.find(kTicketNeeded), std::string::npos) << r.err;
  EXPECT_EQ(lines(dclog(), {kRefused}), 0u) << dclog();
}

// Domain passwords, in both spellings of a domain user.
TEST_F(DomainLogon, DomainPasswordsLogOnThroughTheDc) {
  struct {
    std::string user;
    std::string logged;  // the DC's name for the logon
  } cases[] = {
      {"/user:TAVU\\bob", who(kBob)},
      {"/user:bob@TAVU.TEST", who(kBob, "TAVU.TEST")},
  };
  for (const auto& c : cases) {
    size_t before = lines(dclog(), {kNtlm, c.logged, "NT_STATUS_OK"});
    RunResult r = tavu({"x:", kShare, kBob.password(), c.user});
    ASSERT_EQ(r.status, 0) << c.user << r.out << r.err;
    EXPECT_EQ(lines(dclog(), {kNtlm, c.logged, "NT_STATUS_OK"}), before + 1) << c.user << dclog();
    EXPECT_EQ(readfile(drivefolder('X') + "/file.txt"), "from the DC\n");
    EXPECT_LE(lines(dclog(), {kNtlm, c.logged, "NT_STATUS_OK"}), before + 1 + kDriveLogons)
        << c.user << dclog();
    EXPECT_EQ(lines(dclog(), {kNtlm, c.logged}), lines(dclog(), {kNtlm, c.logged, "NT_STATUS_OK"}))
        << c.user << dclog();
    EXPECT_EQ(tavu({"x:", "/d"}).status, 0);
  }
}

// A wrong password is one refused logon, on the DC as on a plain server,
// and still 1326; a share that refuses a user who logged on is 5, without
// a refused logon.
TEST_F(DomainLogon, ARefusedConnectCostsOneRefusedLogon) {
  RunResult r = tavu({"x:", kShare, "wrong", asuser(kCarol)});
  EXPECT_EQ(r.status, kStatus1326) << r.out << r.err;
  EXPECT_EQ(r.err.find(kTicketNeeded), std::string::npos) << r.err;
  EXPECT_EQ(lines(dclog(), {kNtlm, who(kCarol), kRefused}), 1u) << dclog();

  r = tavu({"x:", kFs2, "wrong", "/user:fsuser"});
  EXPECT_EQ(r.status, kStatus1326) << r.out << r.err;
  EXPECT_EQ(lines(fs2log(), {"[fsuser]", kRefused}), 1u) << fs2log();

  r = tavu({"x:", kPrivate, kErin.password(), asuser(kErin)});
  EXPECT_EQ(r.status, 5) << r.out << r.err;
  EXPECT_EQ(lines(dclog(), {who(kErin), "NT_STATUS_OK"}), 1u) << dclog();
  EXPECT_EQ(lines(dclog(), {who(kErin), "NT_STATUS_WRONG"}), 0u) << dclog();
}

// Three wrong passwords lock the account (the domain's threshold): each run
// one refused logon. Then even the right password gives 1909, and the walk
// to the next free letter says so once and stops.
TEST_F(DomainLogon, ALockedAccountIs1909) {
  for (int i = 0; i < 3; ++i) {
    RunResult r = tavu({"x:", kShare, "wrong" + std::to_string(i), asuser(kDave)});
    EXPECT_EQ(r.status, kStatus1326) << i << r.out << r.err;
  }
  EXPECT_EQ(lines(dclog(), {who(kDave), kRefused}), 3u) << dclog();
  RunResult r = tavu({"x:", kShare, kDave.password(), asuser(kDave)});
  EXPECT_EQ(r.status, kStatus1909) << r.out << r.err;
  EXPECT_NE(r.out.find("(1909) The referenced account is currently locked out"), std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("* User lockout *"), std::string::npos) << r.out;
  r = tavu({"*", kShare, kDave.password(), asuser(kDave)});
  EXPECT_EQ(r.status, kStatus1909) << r.out << r.err;
  EXPECT_EQ(r.out.rfind("* User lockout *\n", 0), 0u) << r.out;
  EXPECT_EQ(r.out.find("* User lockout *", 1), std::string::npos) << r.out;
  EXPECT_EQ(domain().tool({"user", "unlock", kDave.name}).status, 0);
}

// /user: names who logs on: another user than the ticket's owner logs on
// with the password given (or is refused), never as the ticket's owner;
// the ticket's owner named in /user: logs on with the ticket.
TEST_F(DomainLogon, TheUserAskedForIsTheUserLoggedOn) {
  ASSERT_EQ(kinit(kAlice).status, 0);
  RunResult r = tavu({"x:", kShare, kBob.password(), asuser(kBob)});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(lines(dclog(), {kNtlmOk, who(kBob)}), 1u) << dclog();
  writefile(drivefolder('X') + "/bob.txt", "bob\n");
  EXPECT_LE(lines(dclog(), {kNtlmOk, who(kBob)}), 1u + kDriveLogons) << dclog();
  EXPECT_EQ(lines(dclog(), {who(kAlice)}), 0u) << dclog();
  EXPECT_EQ(tavu({"x:", "/d"}).status, 0);

  r = tavu({"x:", kShare, "wrong", asuser(kErin)});
  EXPECT_EQ(r.status, kStatus1326) << r.out << r.err;
  r = tavu({"x:", kShare, asuser(kErin)});
  EXPECT_EQ(r.status, kStatus1326) << r.out << r.err;
  EXPECT_EQ(lines(dclog(), {who(kAlice)}), 0u) << dclog();

  for (const char* user : {"/user:TAVU\\alice", "/user:alice@TAVU.TEST", "/user:alice"}) {
    size_t before = lines(dclog(), {kKerberos, who(kAlice)});
    r = tavu({"x:", kShare, user});
    ASSERT_EQ(r.status, 0) << user << r.out << r.err;
    EXPECT_GT(lines(dclog(), {kKerberos, who(kAlice)}), before) << user << dclog();
    EXPECT_EQ(tavu({"x:", "/d"}).status, 0);
  }
  EXPECT_EQ(lines(dclog(), {"NTLMSSP", who(kAlice)}), 0u) << dclog();
}

// DFS: a link inside a drive shows the target server's files, a link's path
// connects to the target, and the hop to fs2 logs on with Kerberos too.
TEST_F(DomainLogon, DfsLinksLeadToTheTargetServer) {
  ASSERT_EQ(kinit(kAlice).status, 0);
  RunResult r = tavu({"x:", kDfsRoot});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(readfile(drivefolder('X') + "/link/fs2.txt"), "from fs2\n");
  r = tavu({"y:", kDfsRoot + "\\link"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(readfile(drivefolder('Y') + "/fs2.txt"), "from fs2\n");
  writefile(drivefolder('Y') + "/through-dfs.txt", "hop\n");
  EXPECT_EQ(readfile(drivefolder('X') + "/link/through-dfs.txt"), "hop\n");
  std::string log = fs2log();
  EXPECT_GE(lines(log, {"krb5", "alice"}), 1u) << log;
  EXPECT_EQ(lines(log, {"NTLMSSP"}), 0u) << log;
  EXPECT_EQ(lines(log, {"guest"}), 0u) << log;
  EXPECT_EQ(tavu({"*", "/d"}).status, 0);
}

// /RESTORE at logon with a ticket and no saved password.
TEST_F(DomainLogon, RestoreWithATicket) {
  ASSERT_EQ(kinit(kAlice).status, 0);
  ASSERT_EQ(tavu({"x:", kShare}).status, 0);
  ASSERT_EQ(tavu({"y:", kDfsRoot + "\\link"}).status, 0);
  // Logout: the session's drives end, the profile remembers them.
  ASSERT_EQ(tavu({"*", "/d", "/p"}).status, 0);
  ASSERT_EQ(std::remove(dir.file("run/tavu/connections").c_str()), 0);
  size_t before = lines(dclog(), {kKerberos, who(kAlice)});

  RunResult r = tavu({"/restore"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out, "Drive X: is now connected to " + kShare + "\n" +
                       "Drive Y: is now connected to " + kDfsRoot + "\\link\n");
  EXPECT_EQ(readfile(drivefolder('X') + "/file.txt"), "from the DC\n");
  EXPECT_EQ(readfile(drivefolder('Y') + "/fs2.txt"), "from fs2\n");
  EXPECT_GT(lines(dclog(), {kKerberos, who(kAlice)}), before) << dclog();
  EXPECT_EQ(lines(dclog(), {"NTLMSSP"}), 0u) << dclog();
  EXPECT_EQ(tavu({"*", "/d"}).status, 0);
}

}  // namespace
}  // namespace tavu::test
