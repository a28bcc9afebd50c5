// /RESTORE over real connection tables, with the network scripted.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "frontend/runsettings.h"
#include "platform/os.h"
#include "platform/posix/base/conntable-posix.h"
#include "settings/savedpw.h"
#include "support/testsupport.h"

namespace tavu {
namespace {

using conntable::ConnEntry;
using conntable::Entries;
using conntable::Table;
using test::ScopedEnv;
using test::TempDir;

struct Script {
  std::map<std::string, std::vector<int32_t>> answers;  // by remote; the last repeats
  std::vector<std::string> adds;
  std::vector<std::string> rows;
  unsigned slept = 0;
};
Script* script = nullptr;

int32_t scriptedadd(const NetResource* res, const char* password, const char* user,
                    uint32_t flags, char*, size_t) {
  script->adds.push_back(std::string(res->localname) + "|" + res->remotename + "|" +
                         (user ? user : "(null)") + "|" + (password ? password : "(null)") + "|" +
                         std::to_string(flags));
  std::vector<int32_t>& a = script->answers[res->remotename];
  if (a.empty()) return 0;
  int32_t rc = a.front();
  if (a.size() > 1) a.erase(a.begin());
  return rc;
}

bool capturerow(const char*, const char* data, size_t size) {
  script->rows.emplace_back(data, size);
  return true;
}

void scriptedsleep(unsigned ms) { script->slept += ms; }
void countedsleep(unsigned ms) {
  script->slept += ms;
  nativeos().sleepms(ms);
}
bool alwaysworthwaiting(int32_t) { return true; }

class Restore : public testing::Test {
 protected:
  void SetUp() override {
    script = &s;
    ASSERT_EQ(mkdir(dir.file("run").c_str(), 0700), 0);
    table = nativeos();
    table.addconnection = scriptedadd;
    table.appendfile = capturerow;
    table.sleepms = scriptedsleep;
    table.worthwaiting = alwaysworthwaiting;
    scoped = std::make_unique<ScopedOs>(table);
    strcopyn(rs.inipath, dir.file("tavu.ini").c_str(), kPathMax);
    strcopyn(rs.logpath, dir.file("tavu.csv").c_str(), kPathMax);
    strcopyn(rs.logonuser, "me", kLogonUserMax);
    newstr(rs.hostnet.hostname, "host1");
  }
  void TearDown() override {
    scoped.reset();
    script = nullptr;
  }

  static void settable(Table which, const Entries& entries) {
    ASSERT_EQ(conntable::updatetable(which, [&](Entries& e) {
                e = entries;
                return 0;
              }),
              0);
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
  ScopedEnv runtime{"XDG_RUNTIME_DIR", dir.file("run").c_str()};
  ScopedEnv state{"XDG_STATE_HOME", dir.file("state").c_str()};
  Script s;
  Os table{};
  std::unique_ptr<ScopedOs> scoped;
  RunSettings rs;
  std::string out;
  std::string err;
};

TEST_F(Restore, ReconnectsEveryRememberedLetterNotConnected) {
  settable(Table::profile, {{"G:", "\\\\s4\\d", "bob"},
                            {"H:", "\\\\S1\\a", "alice"},
                            {"F:", "\\\\s3\\c", ""},
                            {"E:", "\\\\s2\\b", ""}});
  settable(Table::session, {{"F:", "\\\\s3\\c", ""}});
  char alice[] = "alice";
  char logon[] = "me";
  char host[] = "host1";
  putsavedpw(rs.inipath, alice, "\\\\s1\\x", host, logon, "secret");
  s.answers["\\\\s2\\b"] = {kErrorLogonFailure};
  s.answers["\\\\s4\\d"] = {kErrorBadNetpath};

  EXPECT_EQ(restore(), kErrorLogonFailure) << "the first failure's code";
  EXPECT_EQ(s.adds, (std::vector<std::string>{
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
  ASSERT_EQ(s.rows.size(), 3u);
  EXPECT_NE(s.rows[1].find("\"53\",\"Failure\",\"Map\",\"G:\""), std::string::npos) << s.rows[1];
  EXPECT_NE(s.rows[2].find("\"0\",\"Success\",\"Map\",\"H:\",\"\\\\S1\\a\",\"alice\",\"me\""),
            std::string::npos)
      << s.rows[2];
  EXPECT_EQ(s.slept, 0u) << "no /WAIT, no retry";
  // The last letter used a saved password: nothing of it is left behind.
  EXPECT_EQ(std::string(rs.pwbuf, sizeof rs.pwbuf), std::string(sizeof rs.pwbuf, '\0'));
}

TEST_F(Restore, WaitsForTheNetworkThenSucceedsQuietly) {
  settable(Table::profile, {{"X:", "\\\\s\\share", ""}});
  s.answers["\\\\s\\share"] = {1222, kErrorBadNetpath, 0};
  rs.waitsecs = 30;
  rs.quiet = 1;
  EXPECT_EQ(restore(), 0);
  EXPECT_EQ(s.adds.size(), 3u);
  EXPECT_EQ(s.slept, 750u);
  EXPECT_EQ(out, "");
}

// /WAIT bounds the whole run: a network that keeps the first letter
// waiting the full time leaves the next letters one try each.
TEST_F(Restore, WaitIsForTheWholeRunNotForEachLetter) {
  table.sleepms = countedsleep;  // pauses take their time: the run's clock counts
  settable(Table::profile, {{"D:", "\\\\s1\\a", ""}, {"E:", "\\\\s2\\b", ""}});
  s.answers["\\\\s1\\a"] = {kErrorBadNetpath};
  s.answers["\\\\s2\\b"] = {kErrorBadNetpath};
  rs.waitsecs = 1;
  EXPECT_EQ(restore(), kErrorBadNetpath);
  const auto tries = [&](const std::string& local) {
    return std::count_if(s.adds.begin(), s.adds.end(),
                         [&](const std::string& a) { return a.starts_with(local); });
  };
  EXPECT_GT(tries("D:"), 1) << "the first letter waits";
  EXPECT_EQ(tries("E:"), 1) << "the time is up for the second";
  EXPECT_LE(s.slept, 1000u);
}

TEST_F(Restore, NothingToRestoreAndADamagedProfile) {
  EXPECT_EQ(restore(), 0);
  EXPECT_EQ(out, "No remembered network connections to restore\n");
  settable(Table::profile, {{"X:", "\\\\s\\share", ""}});
  settable(Table::session, {{"X:", "\\\\s\\share", ""}});
  EXPECT_EQ(restore(), 0);
  EXPECT_EQ(out, "No remembered network connections to restore\n");
  EXPECT_TRUE(s.adds.empty());

  test::writefile(conntable::tablefile(Table::profile), "not a table\n");
  EXPECT_EQ(restore(), 1205);
  EXPECT_EQ(out, "Error: (1205) Cannot open user profile\n");
  EXPECT_EQ(err, "Error: the connection table " + conntable::tablefile(Table::profile) +
                     " can't be read\n");
  EXPECT_TRUE(s.adds.empty());
}

}  // namespace
}  // namespace tavu
