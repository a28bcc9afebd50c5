/*
 * Checks the name mapping in both directions. A table of local names must give the expected server
 * forms and map back exactly. Names only the server could list must survive a trip to local form
 * and back. Lengths are measured in UTF-16 units, malformed UTF-8 is refused, and whole paths are
 * mapped part by part.
 */
#include "drive/names.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

namespace tavu::drive {
namespace {

TEST(DriveNames, ReservedCharactersTakeThePrivateForm) {
  struct {
    const char* local;
    const char* server;
  } cases[] = {
      {"plain.txt", "plain.txt"},
      {"a\"b", "a\uF020b"},
      {"a*b", "a\uF021b"},
      {"12:30:00", "12\uF02230\uF02200"},
      {"<x>", "\uF023x\uF024"},
      {"why?", "why\uF025"},
      {"back\\slash", "back\uF026slash"},
      {"a|b", "a\uF027b"},
      {"trailing ", "trailing\uF028"},
      {"trailing.", "trailing\uF029"},
      {"in side.txt", "in side.txt"},  // only the last blank or period
      {"two  ", "two \uF028"},
      {"tab\there", "tab\uF009here"},
      {"\x01\x1f", "\uF001\uF01F"},
      {"caf\u00e9 \u65e5\u672c", "caf\u00e9 \u65e5\u672c"},
      {"\U0001F600", "\U0001F600"},
      {"...", "..\uF029"},
  };
  for (const auto& c : cases) {
    std::string server;
    ASSERT_EQ(servername(c.local, &server), 0) << c.local;
    EXPECT_EQ(server, c.server) << c.local;
    // Each server form must give back the exact local name it came from.
    EXPECT_EQ(localname(server), c.local) << c.local;
  }
}

TEST(DriveNames, ListedNamesOpenAgain) {
  // What the server may list that no local name maps to: shown as it is,
  // and mapped back to the same name.
  for (const char* listed : {"mid\uF028dle", "\uF029", ".\uF029", "x\uF028\uF028", "\uF0FF"}) {
    // Each listed name goes to its local form and then back to the server form, which must match
    // what was listed.
    std::string local = localname(listed), server;
    ASSERT_EQ(servername(local, &server), 0) << listed;
    EXPECT_EQ(server, listed);
    // None of these listed names may appear as the folder's own entries.
    EXPECT_NE(local, ".");
    EXPECT_NE(local, "..");
  }
  EXPECT_EQ(localname("bad\xff"), "bad\xff");  // not UTF-8: passed on
}

TEST(DriveNames, LimitsAndBadInput) {
  std::string out;
  EXPECT_EQ(servername(std::string(255, 'a'), &out), 0);
  EXPECT_EQ(servername(std::string(256, 'a'), &out), -ENAMETOOLONG);
  // Counted in UTF-16 units: 127 characters outside the BMP are 254.
  std::string wide;
  for (int i = 0; i < 127; ++i) wide += "\U0001F600";
  EXPECT_EQ(servername(wide, &out), 0);
  EXPECT_EQ(servername(wide + "\U0001F600", &out), -ENAMETOOLONG);
  // 255 ASCII bytes plus one two-byte character make 256 UTF-16 units, one more than kNameMax.
  EXPECT_EQ(servername(std::string(255, 'e') + "\u00e9", &out), -ENAMETOOLONG);
  // Each input fails a different check in decode: a bad lead byte, a sequence cut short, an
  // overlong form, a surrogate, and a value past U+10FFFF.
  for (const char* bad : {"\xff", "a\xc3", "\xc0\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80"})
    EXPECT_EQ(servername(bad, &out), -EILSEQ) << bad;

  // Every component, including the empty one after the trailing '/', is mapped separately, and the
  // separators are kept.
  ASSERT_EQ(serverpath("/dir:1/a*b/", &out), 0);
  EXPECT_EQ(out, "/dir\uF0221/a\uF021b/");
  ASSERT_EQ(serverpath("/", &out), 0);
  EXPECT_EQ(out, "/");
  // One component that is too long fails the whole path, even when the components before it were
  // fine.
  EXPECT_EQ(serverpath("/ok/" + std::string(300, 'x'), &out), -ENAMETOOLONG);
}

}  // namespace
}  // namespace tavu::drive
