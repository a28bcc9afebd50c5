// The real executable against a real smbd on 127.0.0.1: a password saved
// with /save connects a later run that gives none.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "support/process.h"
#include "support/smbd.h"
#include "support/testsupport.h"

namespace tavu::test {
namespace {

const std::string kShare = R"(\\127.0.0.1\share)";
const std::string kDone = "The command was completed successfully\n";

class SavedPassword : public SmbdTest {
 protected:
  // A disconnect takes a second positional argument, which is not used.
  RunResult disconnect() { return tavu({"x:", "x", "/d"}); }

  std::string ini() { return readfile(dir.file("tavu.ini")); }
  std::string log() { return readfile(dir.file("tavu.csv")); }

  // The value of key in the settings file; "-" when absent.
  std::string entry(const std::string& key) {
    std::string text = ini();
    size_t at = text.find("\n" + key + "=");
    if (at == std::string::npos) return "-";
    at += key.size() + 2;
    return text.substr(at, text.find_first_of("\r\n", at) - at);
  }
};

TEST_F(SavedPassword, SavedOnSuccessAndUsedWhenNoneIsGiven) {
  RunResult r = tavu({"x:", kShare, kAlice.password, "/user:alice", "/save"});
  ASSERT_EQ(r.status, 0) << r.out;
  std::string value = entry("alice@127.0.0.1");
  EXPECT_EQ(value.size(), 200u) << ini();
  EXPECT_EQ(value.find_first_not_of("0123456789ABCDEF"), std::string::npos) << value;
  EXPECT_NE(ini().find("[Access]"), std::string::npos) << ini();
  EXPECT_EQ(ini().find(kAlice.password), std::string::npos) << "password in clear";

  ASSERT_EQ(disconnect().status, 0);
  r = tavu({"x:", kShare, "/user:ALICE"});
  EXPECT_EQ(r.out, "Drive X: is now connected to " + kShare + "\n\n" + kDone +
                       "Drive X: is the folder " + drivefolder('X') + "\n");
  EXPECT_EQ(r.status, 0);

  // Another user has no saved password: the server refuses the connection.
  ASSERT_EQ(disconnect().status, 0);
  r = tavu({"x:", kShare, "/user:carol"});
  EXPECT_EQ(r.status, 1326 % 256) << r.out;

  EXPECT_EQ(log().find(kAlice.password), std::string::npos) << log();
  EXPECT_NE(log().find("\"Success\",\"Map\",\"X:\""), std::string::npos) << log();
}

TEST_F(SavedPassword, NothingSavedWhenTheConnectionFails) {
  RunResult r = tavu({"x:", kShare, "wrong", "/user:alice", "/save"});
  EXPECT_EQ(r.status, 1326 % 256) << r.out;
  EXPECT_EQ(entry("alice@127.0.0.1"), "-") << ini();

  // Nor without /save.
  ASSERT_EQ(tavu({"x:", kShare, kAlice.password, "/user:alice"}).status, 0);
  EXPECT_EQ(entry("alice@127.0.0.1"), "-") << ini();
}

TEST_F(SavedPassword, ANewSaveReplacesAStaleEntry) {
  const std::string stale(200, '0');
  writefile(dir.file("tavu.ini"), "[Access]\r\nalice@127.0.0.1=" + stale + "\r\n");
  // The stale entry reads back as a wrong password.
  EXPECT_EQ(tavu({"x:", kShare, "/user:alice"}).status, 1326 % 256);

  ASSERT_EQ(tavu({"x:", kShare, kAlice.password, "/USER:Alice", "/save"}).status, 0);
  EXPECT_NE(entry("alice@127.0.0.1"), stale);
  const std::string text = ini();
  EXPECT_EQ(text.find("alice@127.0.0.1="), text.rfind("alice@127.0.0.1=")) << text;
  EXPECT_EQ(text.find("Alice@"), std::string::npos) << text;

  ASSERT_EQ(disconnect().status, 0);
  EXPECT_EQ(tavu({"x:", kShare, "/user:alice"}).status, 0);
}

}  // namespace
}  // namespace tavu::test
