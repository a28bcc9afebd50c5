// The remembered connections the POSIX build lists for /RESTORE, read from
// real connection tables.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "platform/os.h"
#include "platform/posix/base/conntable-posix.h"
#include "support/testsupport.h"

namespace tavu {
namespace {

using conntable::Entries;
using conntable::Table;
using test::ScopedEnv;
using test::TempDir;

// Each test points XDG_RUNTIME_DIR and XDG_STATE_HOME into its own fresh TempDir, so it starts
// with no tables (the first list in NoneAndTablesThatCantBeRead expects none).
class Remembered : public testing::Test {
 protected:
  // Only the run folder is made, owner-only, before any table is touched.
  void SetUp() override { ASSERT_EQ(mkdir(dir.file("run").c_str(), 0700), 0); }

  static void settable(Table which, const Entries& entries) {
    // The callback replaces the whole table and returns 0. The ASSERT, inside a void helper, ends
    // only the helper on failure.
    ASSERT_EQ(conntable::updatetable(which, [&](Entries& e) {
                e = entries;
                return 0;
              }),
              0);
  }

  // The listing as "local|remote|user" lines.
  static int32_t list(std::vector<std::string>* lines, bool* bysystem) {
    RememberedList out;
    // A stale entry already in the list shows that remembered clears its output before filling it.
    out.letters.push_back({"Q:", "stale", ""});  // what was there before goes
    int32_t rc = nativeos().remembered(&out);
    lines->clear();
    for (const tavu::Remembered& r : out.letters) lines->push_back(r.local + "|" + r.remote + "|" + r.user);
    *bysystem = out.bysystem;
    return rc;
  }

  TempDir dir;
  ScopedEnv runtime{"XDG_RUNTIME_DIR", dir.file("run").c_str()};
  ScopedEnv state{"XDG_STATE_HOME", dir.file("state").c_str()};
};

// The profile's letters that the session has not connected, A to Z, each
// with the user it was made as.
TEST_F(Remembered, ListsTheProfilesLettersNotConnected) {
  // The letters are given out of order. F: is in the session too, so it is dropped, and the rest
  // come back sorted as E:, G:, H:.
  settable(Table::profile, {{"G:", "\\\\s4\\d", "bob"},
                            {"H:", "\\\\S1\\a", "alice"},
                            {"F:", "\\\\s3\\c", ""},
                            {"E:", "\\\\s2\\b", ""}});
  settable(Table::session, {{"F:", "\\\\s3\\c", ""}});
  std::vector<std::string> lines;
  bool bysystem = true;
  EXPECT_EQ(list(&lines, &bysystem), 0);
  EXPECT_FALSE(bysystem);
  EXPECT_EQ(lines, (std::vector<std::string>{"E:|\\\\s2\\b|", "G:|\\\\s4\\d|bob",
                                              "H:|\\\\S1\\a|alice"}));
}

TEST_F(Remembered, NoneAndTablesThatCantBeRead) {
  std::vector<std::string> lines;
  bool bysystem = true;
  EXPECT_EQ(list(&lines, &bysystem), 0) << "no tables yet";
  EXPECT_TRUE(lines.empty());
  EXPECT_FALSE(bysystem);

  settable(Table::profile, {{"X:", "\\\\s\\share", ""}});
  settable(Table::session, {{"X:", "\\\\s\\share", ""}});
  EXPECT_EQ(list(&lines, &bysystem), 0);
  EXPECT_TRUE(lines.empty()) << "connected already";

  test::writefile(conntable::tablefile(Table::session), "not a table\n");
  // remembered loads the profile first, so with only the session broken this gives 1208. Once the
  // profile is broken as well, 1205 is returned before the session is read. lines is empty in both
  // cases because out was reset before loading.
  EXPECT_EQ(list(&lines, &bysystem), 1208);
  EXPECT_TRUE(lines.empty());

  test::writefile(conntable::tablefile(Table::profile), "not a table\n");
  EXPECT_EQ(list(&lines, &bysystem), 1205);
  EXPECT_TRUE(lines.empty());
  char text[1100] = {};
  // storetrouble turns 1205 into text naming the profile table's file.
  ASSERT_TRUE(nativeos().storetrouble(1205, text, sizeof text));
  EXPECT_EQ(std::string(text),
            "the connection table " + conntable::tablefile(Table::profile) + " can't be read");
}

}  // namespace
}  // namespace tavu
