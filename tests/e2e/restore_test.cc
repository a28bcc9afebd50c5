// /RESTORE with the real executable against a real smbd: remembered letters
// come back after the session's table is gone, as after a logout.
#include <gtest/gtest.h>

#include <cstdio>

#include "support/process.h"
#include "support/smbd.h"
#include "support/testsupport.h"

namespace tavu::test {
namespace {

const std::string kShare = R"(\\127.0.0.1\share)";
const std::string kOther = R"(\\127.0.0.1\other)";

using Restore = SmbdTest;

TEST_F(Restore, RememberedLettersComeBackWithTheSavedPassword) {
  // X: connected with a saved password; Y: remembered for carol on the same
  // server, which the restored X: then holds under alice's name.
  ASSERT_EQ(tavu({"x:", kShare, kAlice.password, "/user:alice", "/save"}).status, 0);
  RunResult r = tavu({"/RESTORE"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "No remembered network connections to restore\n") << "X: still connected";
  const std::string profile = dir.file("state/tavu/remembered");
  writefile(profile, readfile(profile) + "Y:\t" + kOther + "\tcarol\n");

  // Logout: the session's connection and its drive end, the profile keeps
  // remembering X:.
  ASSERT_EQ(tavu({"x:", "/d", "/p"}).status, 0);
  ASSERT_EQ(std::remove(dir.file("run/tavu/connections").c_str()), 0);
  r = tavu({"/restore", "/wait=5"});
  EXPECT_EQ(r.status, 195) << "1219, the first failure, in 8 bits";
  EXPECT_EQ(r.out,
            "Drive X: is now connected to " + kShare + "\n"
            "Drive Y: is not connected to " + kOther +
                ": Error: (1219) You are already connected to the resource as another username\n");
  std::string session = readfile(dir.file("run/tavu/connections"));
  EXPECT_NE(session.find("X:\t" + kShare + "\talice\t" + drivefolder('X') + "\t"), std::string::npos)
      << session;
  EXPECT_EQ(session.find("Y:"), std::string::npos) << session;
  std::string log = readfile(dir.file("tavu.csv"));
  EXPECT_NE(log.find("\"0\",\"Success\",\"Map\",\"X:\""), std::string::npos) << log;
  EXPECT_NE(log.find("\"1219\",\"Failure\",\"Map\",\"Y:\""), std::string::npos) << log;
  EXPECT_EQ(tavu({"*", "x", "/d"}).status, 0);
}

// One run that brings back drives of two shares: each drive keeps its own
// logon, so the first one reads at once after the second was connected.
TEST_F(Restore, EachRestoredDriveWorksAtOnce) {
  ASSERT_EQ(tavu({"x:", kShare, kAlice.password, "/user:alice", "/save"}).status, 0);
  ASSERT_EQ(tavu({"y:", kOther, kAlice.password, "/user:alice"}).status, 0);
  ASSERT_EQ(tavu({"*", "/d", "/p"}).status, 0);  // logout: the profile remembers both
  ASSERT_EQ(std::remove(dir.file("run/tavu/connections").c_str()), 0);

  RunResult r = tavu({"/restore"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(readfile(drivefolder('X') + "/file.txt"), "hello\n");
  writefile(drivefolder('Y') + "/new.txt", "through Y:\n");
  EXPECT_EQ(readfile(drivefolder('Y') + "/new.txt"), "through Y:\n");
  EXPECT_EQ(tavu({"*", "/d"}).status, 0);
}

}  // namespace
}  // namespace tavu::test
