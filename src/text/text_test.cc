/*
 * Checks the text helpers against small tables: buffer bounds and null handling of the copies,
 * 1-based searches, ASCII-only case rules and signed byte sums, in-place trims, the path splits
 * with their root and length edge cases, slot ownership, the exit taken on a full slot, and the
 * settings-header rule. Each table case is traced by its input so a failing row names itself.
 */
#include "text/text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace tavu {
namespace {

TEST(StrCopyN, BoundsAndNulls) {
  char buf[8];
  std::memset(buf, 'x', sizeof buf);
  strcopyn(buf, "abcdef", 3);
  EXPECT_STREQ(buf, "abc");
  // buf[3] takes the terminator after abc; buf[4] still holds the x from memset.
  EXPECT_EQ(buf[4], 'x') << "at most max + 1 bytes are written";

  strcopyn(buf, "abc", 0);
  EXPECT_STREQ(buf, "");
  // A negative max copies nothing and only zeroes byte 0.
  strcopyn(buf, "abc", -4);
  EXPECT_STREQ(buf, "");

  strcopyn(buf, "keep", 7);
  // A null source leaves the earlier text in place.
  strcopyn(buf, nullptr, 7);
  EXPECT_STREQ(buf, "keep");
  EXPECT_EQ(strcopyn(nullptr, "x", 3), nullptr);
}

TEST(StrCatN, AppendsAtMostMax) {
  char buf[16] = "ab";
  // The limit counts appended characters: two of cdef join ab.
  strcatn(buf, "cdef", 2);
  EXPECT_STREQ(buf, "abcd");
  strcatn(buf, nullptr, 2);
  strcatn(nullptr, "x", 2);
  EXPECT_STREQ(buf, "abcd");
}

TEST(Searches, OneBasedPositions) {
  EXPECT_EQ(strpos("abcabc", 'a'), 1);
  EXPECT_EQ(strpos("abcabc", 'c'), 3);
  EXPECT_EQ(strpos("abc", 'z'), 0);
  // Searching for the terminator reports 0, not its position 4.
  EXPECT_EQ(strpos("abc", '\0'), 0);
  EXPECT_EQ(strpos(nullptr, 'a'), 0);
  // strrpos gives the last match, the second a at position 4.
  EXPECT_EQ(strrpos("abcabc", 'a'), 4);
  EXPECT_EQ(strrpos("abc", 'z'), 0);
  EXPECT_EQ(strrpos(nullptr, 'a'), 0);
  EXPECT_EQ(haswildcards("a*b"), 1);
  EXPECT_EQ(haswildcards("a?b"), 1);
  EXPECT_EQ(haswildcards("ab"), 0);
  EXPECT_EQ(haswildcards(""), 0);
  EXPECT_EQ(haswildcards(nullptr), 0);
}

TEST(Characters, AsciiOnly) {
  EXPECT_EQ(upperch('a'), 'A');
  EXPECT_EQ(upperch('z'), 'Z');
  EXPECT_EQ(upperch('5'), '5');
  // Every byte from 0x80 up stays as it is in both directions.
  for (int b = 0x80; b <= 0xFF; ++b) {
    char c = static_cast<char>(b);
    EXPECT_EQ(upperch(c), c);
    EXPECT_EQ(lowerch(c), c);
  }
  EXPECT_EQ(strsum(""), 0);
  EXPECT_EQ(strsum("ab"), 'a' + 'b');
  // 0xE9 counts as -23, so adding it lowers the sum.
  EXPECT_LT(strsum("ab\xE9"), strsum("ab")) << "bytes count as signed";
  EXPECT_EQ(strsame("Config", "CONFIG"), 1);
  EXPECT_EQ(strsame("Config", "Configs"), 0);
  EXPECT_EQ(strsamen("/PERSISTENT:no", "/persistent", 11), 1);
  // /PERS ends before 11 characters, so it can't match.
  EXPECT_EQ(strsamen("/PERS", "/persistent", 11), 0);
}

TEST(Trims, InPlace) {
  char v1[] = "\"Yes\";";
  EXPECT_STREQ(strtrimset(v1, "; \t\""), "Yes");
  char v2[] = " \" \" ";
  // Quotes and blanks only: everything is trimmed away.
  EXPECT_STREQ(strtrimset(v2, "; \t\""), "");
  char v3[] = "";
  EXPECT_STREQ(strtrimset(v3, " "), "");
  EXPECT_EQ(strtrimset(nullptr, " "), nullptr);
  char v4[] = "x";
  EXPECT_EQ(strtrimset(v4, nullptr), nullptr);

  char r1[] = "   ";
  EXPECT_STREQ(strrtrimset(r1, " "), "");
  char r2[] = "ab  ";
  // An empty set trims nothing.
  EXPECT_STREQ(strrtrimset(r2, ""), "ab  ");
  char r3[] = "xxx";
  EXPECT_STREQ(strrtrimch(r3, 'x'), "");
  char l1[] = "abc";
  EXPECT_STREQ(strltrimch(l1, ' '), "abc");
  char l2[] = "  abc ";
  EXPECT_STREQ(strltrimch(l2, ' '), "abc ");
  char l3[] = "abc";
  // A terminator as the character leaves the text whole.
  EXPECT_STREQ(strltrimch(l3, '\0'), "abc");
}

TEST(DirPart, Table) {
  struct {
    const char* path;
    const char* dir;
  } cases[] = {
      {"C:\\Tools\\app.exe", "C:\\Tools"},
      {"C:\\app.exe", "C:\\"},
      {"C:/app.exe", "C:/"},
      {"\\\\server\\share\\app.exe", "\\\\server\\share"},
      {"\\app.exe", "\\"},
      {"/app", "/"},
      {"app.exe", ""},
      {"C:app.exe", "C:app.exe"},
      {"a/b\\c/d", "a/b"},
      {"dir\\\\app.exe", "dir"},
      {"/usr/local/bin/tavu", "/usr/local/bin"},
  };
  // Roots keep their separator (C:\, /, \), a path without one gives the empty text, and a
  // backslash is taken before any slash.
  for (const auto& c : cases) EXPECT_STREQ(dirpart(c.path), c.dir) << c.path;
  EXPECT_EQ(dirpart(""), nullptr);
  EXPECT_EQ(dirpart(nullptr), nullptr);
  std::string long260 = std::string(250, 'a') + "\\123456789";
  ASSERT_EQ(long260.size(), 260u);
  // 260 characters reach kPathMax: the empty text comes back, not a cut path.
  EXPECT_STREQ(dirpart(long260.c_str()), "");
  std::string long259 = long260.substr(1);
  // 259 characters fit: the backslash is character 250, and the 249 a before it remain once the
  // separator is trimmed.
  EXPECT_EQ(std::strlen(dirpart(long259.c_str())), 249u);
}

TEST(FilePart, Table) {
  struct {
    const char* path;
    const char* file;
  } cases[] = {{"dir\\app.exe", "app.exe"}, {"dir/app.exe", "app.exe"}, {"dir\\", ""},
               {"..", ""},                  {".", ""},                  {"", ""},
               {"app.exe", "app.exe"},      {"a\\b/c", "b/c"}};
  // a\b/c gives b/c because the last backslash is taken before the later slash.
  for (const auto& c : cases) EXPECT_STREQ(filepart(c.path), c.file) << c.path;
  EXPECT_STREQ(filepart(nullptr), "");
}

TEST(AddSlash, Table) {
  struct {
    const char* in;
    const char* out;
  } cases[] = {{"C:", "C:"},
               {"C:\\Tools", "C:\\Tools\\"},
               {"C:\\Tools\\", "C:\\Tools\\"},
               {"C:/Tools/", "C:/Tools/"},
               {"", ""}};
  for (const auto& c : cases) {
    // 32 bytes leave room for the separator addslash appends.
    char buf[32];
    strcopyn(buf, c.in, 30);
    EXPECT_STREQ(addslash(buf, '\\'), c.out) << c.in;
  }
  EXPECT_EQ(addslash(nullptr, '\\'), nullptr);
}

TEST(Slots, OwnAndRelease) {
  strslot slot;
  EXPECT_EQ(newstr(slot, nullptr), nullptr);
  EXPECT_FALSE(slot);
  char* p = newstr(slot, "abc");
  ASSERT_NE(p, nullptr);
  EXPECT_STREQ(p, "abc");
  EXPECT_EQ(freestr(slot), nullptr);
  EXPECT_FALSE(slot);
  EXPECT_EQ(freestr(slot), nullptr);

  // Size 0 counts as 1 and still gives an empty string.
  char* b = newbuf(slot, 0, 'x');
  ASSERT_NE(b, nullptr);
  EXPECT_STREQ(b, "");
  b = newbuf(slot, 5, ' ');
  EXPECT_STREQ(b, "");
  // Bytes 1 to 4 hold the fill behind the empty string; byte 5 is the terminator.
  EXPECT_EQ(std::string(b + 1, 4), "    ");
  EXPECT_EQ(b[5], '\0');
}

TEST(SlotsDeathTest, FillingAFullSlotIsFatal) {
  // quitmsg exits with code 0 here, so the death test expects that code and matches any output.
  EXPECT_EXIT(
      {
        strslot slot;
        newstr(slot, "a");
        newstr(slot, "b");
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace
// The header rule the reader and the writer share.
TEST(IniHeader, RecognisesAHeaderAndItsName) {
  struct Case {
    const char* line;
    const char* name;  // null: no header
  };
  // A tab stays in the name since only blanks are stripped; [a]b] ends at its first ]; []a] is
  // refused because its first ] leaves nothing between the brackets; a line starting with a blank
  // is no header.
  const Case cases[] = {
      {"[Config]", "Config"},         {"[ Config  ] ; note", "Config"},
      {"[\tConfig]", "\tConfig"},   {"[a]b]", "a"},
      {"[ ]", ""},                    {"[]", nullptr},
      {"[]a]", nullptr},              {"[Config", nullptr},
      {" [Config]", nullptr},         {"", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    std::string_view name = "unset";
    ASSERT_EQ(iniheader(c.line, &name), c.name != nullptr);
    if (c.name) {
      EXPECT_EQ(name, c.name);
    }
  }
}

}  // namespace tavu
