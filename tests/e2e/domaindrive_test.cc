// Drives in a Windows domain over time: a ticket that ends and is renewed,
// a password changed on the DC. What the DC counts of refused logons is
// read from its own log.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>

#include "support/domain.h"
#include "support/process.h"
#include "support/testsupport.h"

namespace tavu::test {
namespace {

const std::string kShare = R"(\\dc.tavu.test\share)";
constexpr DomainUser kAlice{"alice"};
constexpr DomainUser kGina{"gina"};

// What the DC logs for a refused NTLM logon.
const std::string kRefused = "status [NT_STATUS_WRONG_PASSWORD]";

// The errno of listing a drive's folder and reading a file in it (each a
// request to the server), 0 when both work.
int accesserr(const std::string& folder) {
  errno = 0;
  DIR* d = opendir(folder.c_str());
  if (!d) return errno;
  while (readdir(d)) {
  }
  int err = errno;
  closedir(d);
  if (err) return err;
  int fd = open((folder + "/file.txt").c_str(), O_RDONLY);
  if (fd < 0) return errno;
  char buf[64];
  ssize_t n = read(fd, buf, sizeof buf);
  err = n < 0 ? errno : 0;
  close(fd);
  return err;
}

void sleepseconds(double s) { std::this_thread::sleep_for(std::chrono::duration<double>(s)); }

using DomainDrive = DomainTest;

// A drive's password changed on the DC: at most two refused logons in all,
// however many accesses; the letter shows "Unavailable" and comes back
// when connected again with the new password.
TEST_F(DomainDrive, AChangedPasswordMakesNoStorm) {
  const std::string user = std::string("/user:TAVU\\") + kGina.name;
  ASSERT_EQ(tavu({"x:", kShare, kGina.password(), user}).status, 0);
  const std::string x = drivefolder('X');
  ASSERT_EQ(accesserr(x), 0);
  ASSERT_EQ(domain().tool({"user", "setpassword", kGina.name, "--newpassword=gina-pw2"}).status, 0);
  domain().dropclients();
  for (int i = 0; i < 20; ++i) EXPECT_EQ(accesserr(x), EACCES) << i;
  const std::string who = std::string("[TAVU]\\[") + kGina.name + "]";
  EXPECT_LE(lines(dclog(), {who, kRefused}), 2u) << dclog();
  EXPECT_GE(lines(dclog(), {who, kRefused}), 1u) << dclog();
  RunResult r = tavu({});
  EXPECT_NE(r.out.find("Unavailable  X:"), std::string::npos) << r.out;

  r = tavu({"x:", kShare, "gina-pw2", user});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(accesserr(x), 0);
  EXPECT_LE(lines(dclog(), {who, kRefused}), 2u) << dclog();
  ASSERT_EQ(domain().tool({"user", "setpassword", kGina.name, "--newpassword=" + kGina.password()})
                .status,
            0);
}

// Two drives mounted with three-minute tickets, each with its own cache.
// X:'s cache gets a new ticket before the first one ends: X: goes on
// working through the end. Y:'s does not: Y: fails with EACCES (never
// EINVAL), sends the DC nothing, shows "Unavailable", and works again by
// itself once its cache holds a valid ticket.
TEST_F(DomainDrive, TicketsThatEnd) {
  const std::string cachex = dir.file("ccx"), cachey = dir.file("ccy");
  RunOptions base = options;
  auto kinitinto = [&](const std::string& cache, const std::string& lifetime) {
    options.env["KRB5CCNAME"] = "FILE:" + cache;
    RunResult r = kinit(kAlice, lifetime);
    options = base;
    return r.status;
  };
  auto connect = [&](const char* letter, const std::string& cache) {
    options.env["KRB5CCNAME"] = "FILE:" + cache;
    RunResult r = tavu({letter, kShare});
    options = base;
    return r;
  };
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(kinitinto(cachex, "3m"), 0);
  ASSERT_EQ(kinitinto(cachey, "3m"), 0);
  RunResult r = connect("x:", cachex);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  r = connect("y:", cachey);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const std::string x = drivefolder('X'), y = drivefolder('Y');
  EXPECT_EQ(accesserr(x), 0);
  EXPECT_EQ(accesserr(y), 0);
  ASSERT_EQ(kinitinto(cachex, ""), 0);  // renewed: a ticket for ten hours

  // The server ends each session when its ticket ends.
  sleepseconds(185 - std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  EXPECT_EQ(accesserr(x), 0) << "the renewed ticket logs on again";
  EXPECT_EQ(accesserr(x), 0);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(accesserr(y), EACCES) << i;
  const std::string log = dclog();
  EXPECT_EQ(lines(log, {"alice", "status [NT_STATUS_"}),
            lines(log, {"alice", "status [NT_STATUS_OK]"}))
      << "nothing refused for alice: " << log;
  EXPECT_EQ(lines(log, {"NTLMSSP", "alice"}), 0u) << log;
  r = tavu({});
  EXPECT_NE(r.out.find("OK           X:"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Unavailable  Y:"), std::string::npos) << r.out;

  // A new ticket in Y:'s cache: Y: heals by itself.
  ASSERT_EQ(kinitinto(cachey, ""), 0);
  int err = -1;
  for (int i = 0; i < 100 && err != 0; ++i) {
    err = accesserr(y);
    if (err) sleepseconds(0.1);
  }
  EXPECT_EQ(err, 0);
  r = tavu({});
  EXPECT_NE(r.out.find("OK           Y:"), std::string::npos) << r.out;
  EXPECT_EQ(tavu({"*", "/d"}).status, 0);
}

}  // namespace
}  // namespace tavu::test
