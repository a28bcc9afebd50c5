// /RESTORE with the remembered connections and the network scripted.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "frontend/ops.h"
#include "platform/os.h"
#include "settings/savedpw.h"
#include "support/fakeos.h"
#include "support/testsupport.h"

namespace tavu {
namespace {

using test::AddCall;
using test::FakeOs;
using test::TempDir;

class Restore : public testing::Test {
 protected:
  void SetUp() override {
    strcopyn(rs.inipath, dir.file("tavu.ini").c_str(), kPathMax);
    strcopyn(rs.logpath, dir.file("tavu.csv").c_str(), kPathMax);
    strcopyn(rs.logonuser, "me", kLogonUserMax);
    newstr(rs.hostnet.hostname, "host1");
    fake.files.insert(rs.inipath);
    // By remote name; the last answer repeats.
    fake.add = [this](const AddCall& call) {
      std::vector<int32_t>& a = answers[call.remote];
      if (a.empty()) return 0;
      int32_t rc = a.front();
      if (a.size() > 1) a.erase(a.begin());
      return rc;
    };
  }

  int32_t restore() {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    int32_t rc = restoreall(rs);
    out = testing::internal::GetCapturedStdout();
    err = testing::internal::GetCapturedStderr();
    return rc;
  }

  TempDir dir;
  FakeOs fake;
  std::map<std::string, std::vector<int32_t>> answers;
  RunSettings rs;
  std::string out;
  std::string err;
};

TEST_F(Restore, ReconnectsEveryRememberedLetter) {
  fake.remembered = {{"E:", "\\\\s2\\b", ""}, {"G:", "\\\\s4\\d", "bob"}, {"H:", "\\\\S1\\a", "alice"}};
  {
    ScopedOs native(nativeos());  // a real settings file to read the password from
    char alice[] = "alice";
    char logon[] = "me";
    char host[] = "host1";
    ASSERT_EQ(putsavedpw(rs.inipath, alice, "\\\\s1\\x", host, logon, "secret"), SaveResult::kSaved);
  }
  answers["\\\\s2\\b"] = {kErrorLogonFailure};
  answers["\\\\s4\\d"] = {kErrorBadNetpath};

  EXPECT_EQ(restore(), kErrorLogonFailure) << "the first failure's code";
  EXPECT_EQ(fake.addlines(), (std::vector<std::string>{
                        "E:|\\\\s2\\b|(null)|(null)|1",  // the user's own credentials
                        "G:|\\\\s4\\d|bob|(null)|1",     // nothing saved for bob
                        "H:|\\\\S1\\a|alice|secret|1",  // the password saved for the server
                    }));
  EXPECT_EQ(out,
            "Drive E: is not connected to \\\\s2\\b: Error: (1326) Logon failure: unknown user "
            "name or wrong password\n"
            "Drive G: is not connected to \\\\s4\\d: Error: (53) The given network path is not "
            "valid\n"
            "Drive H: is now connected to \\\\S1\\a\n");
  ASSERT_EQ(fake.appended.size(), 3u);
  EXPECT_NE(fake.appended[0].find("\"1326\",\"Failure\",\"Map\",\"E:\",\"\\\\s2\\b\",\"-\",\"me\""),
            std::string::npos)
      << fake.appended[0];
  EXPECT_NE(fake.appended[1].find("\"53\",\"Failure\",\"Map\",\"G:\",\"\\\\s4\\d\",\"bob\",\"me\""),
            std::string::npos)
      << fake.appended[1];
  EXPECT_NE(fake.appended[2].find("\"0\",\"Success\",\"Map\",\"H:\",\"\\\\S1\\a\",\"alice\",\"me\""),
            std::string::npos)
      << fake.appended[2];
  EXPECT_EQ(fake.slept, 0u) << "no /WAIT, no retry";
  // The last letter used a saved password: nothing of it is left behind.
  EXPECT_EQ(std::string(rs.pwbuf, sizeof rs.pwbuf), std::string(sizeof rs.pwbuf, '\0'));
}

TEST_F(Restore, WaitsForTheNetworkThenSucceedsQuietly) {
  fake.remembered = {{"X:", "\\\\s\\share", ""}};
  answers["\\\\s\\share"] = {1222, kErrorBadNetpath, 0};
  rs.waitsecs = 30;
  rs.quiet = 1;
  EXPECT_EQ(restore(), 0);
  EXPECT_EQ(fake.adds.size(), 3u);
  EXPECT_EQ(fake.slept, 750u);
  EXPECT_EQ(out, "");
  ASSERT_EQ(fake.appended.size(), 1u) << "quiet runs log too";
}

// /WAIT bounds the whole run: a network that keeps the first letter
// waiting the full time leaves the next letters one try each.
TEST_F(Restore, WaitIsForTheWholeRunNotForEachLetter) {
  fake.remembered = {{"D:", "\\\\s1\\a", ""}, {"E:", "\\\\s2\\b", ""}};
  fake.add = [](const AddCall&) {
    // Each try takes its time (the pauses between them take none here): the
    // first letter's wait uses the whole second up.
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    return kErrorBadNetpath;
  };
  rs.waitsecs = 1;
  EXPECT_EQ(restore(), kErrorBadNetpath);
  const std::vector<std::string> locals = fake.addedlocals();
  EXPECT_GT(std::count(locals.begin(), locals.end(), "D:"), 1) << "the first letter waits";
  EXPECT_EQ(std::count(locals.begin(), locals.end(), "E:"), 1) << "the time is up for the second";
  EXPECT_LE(fake.slept, 1000u);
}

TEST_F(Restore, NothingToRestoreAndAStoreThatCantBeRead) {
  EXPECT_EQ(restore(), 0);
  EXPECT_EQ(out, "No remembered network connections to restore\n");
  rs.quiet = 1;
  EXPECT_EQ(restore(), 0);
  EXPECT_EQ(out, "");

  rs.quiet = 0;
  fake.rememberedcode = 1205;
  fake.troubles[1205] = "the connection table /t/remembered can't be read";
  EXPECT_EQ(restore(), 1205);
  EXPECT_EQ(out, "Error: (1205) Cannot open user profile\n");
  EXPECT_EQ(err, "Error: the connection table /t/remembered can't be read\n");
  EXPECT_TRUE(fake.adds.empty());
  EXPECT_TRUE(fake.appended.empty());
}

// Where the system brings remembered connections back by itself (Windows)
// the switch does nothing: no line, no row, success.
TEST_F(Restore, NothingWhereTheSystemRestoresThem) {
  fake.bysystem = true;
  EXPECT_EQ(restore(), 0);
  EXPECT_EQ(out, "");
  EXPECT_EQ(err, "");
  EXPECT_TRUE(fake.adds.empty());
  EXPECT_TRUE(fake.appended.empty());
}

}  // namespace
}  // namespace tavu
