/*
 * Checks decodekey on raw byte strings, with no terminal involved. The keys helper calls it in a
 * loop the way a reader of delivered input would, with complete true, so an Esc that starts no
 * finished sequence stands for the Esc key itself. The table test compares the codes each sequence
 * gives, including unknown sequences that give none. The other two tests check that a partial
 * sequence waits only while more bytes can come, and that an awaited cursor report is returned as
 * a row and column rather than as a key.
 */
#include "platform/posix/keydecode-posix.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tavu::posix {
namespace {

// Decodes all of the bytes as a terminal would deliver them at once, with
// nothing more to come; returns the key codes in order.
std::vector<int> keys(const std::string& bytes, bool wantreport = false) {
  std::vector<int> out;
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  size_t n = bytes.size();
  while (n > 0) {
    DecodedKey key = decodekey(p, n, true, wantreport);
    // With complete true, used 0 would leave p and n unchanged and loop forever, so the failure is
    // recorded and the break ends the loop.
    EXPECT_GT(key.used, 0u);
    if (key.used == 0) break;
    // count may be 0 while used is not: "\x1b[99~" is consumed whole and adds nothing, giving the
    // empty vector its case expects.
    for (int i = 0; i < key.count; ++i) out.push_back(key.codes[i]);
    p += key.used;
    n -= key.used;
  }
  return out;
}

TEST(DecodeKey, Sequences) {
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<int> codes;
  } cases[] = {
      {"letters", "aZ", {'a', 'Z'}},
      {"Enter", "\r", {13}},
      {"Backspace (DEL)", "\x7f", {8}},
      {"Backspace (BS)", "\x08", {8}},
      {"Esc alone", "\x1b", {27}},
      {"Esc then a letter", "\x1bq", {27, 'q'}},
      {"Esc Esc", "\x1b\x1b", {27, 27}},
      {"Up", "\x1b[A", {224, 72}},
      {"Down", "\x1b[B", {224, 80}},
      {"Right", "\x1b[C", {224, 77}},
      {"Left", "\x1b[D", {224, 75}},
      {"Up, application mode", "\x1bOA", {224, 72}},
      {"Home", "\x1b[H", {224, 71}},
      {"End", "\x1b[F", {224, 79}},
      {"Home, vt", "\x1b[1~", {224, 71}},
      {"Home, rxvt", "\x1b[7~", {224, 71}},
      {"End, vt", "\x1b[4~", {224, 79}},
      {"End, rxvt", "\x1b[8~", {224, 79}},
      {"Page Up", "\x1b[5~", {224, 73}},
      {"Page Down", "\x1b[6~", {224, 81}},
      {"Insert", "\x1b[2~", {224, 82}},
      {"Delete", "\x1b[3~", {224, 83}},
      {"F1, xterm", "\x1bOP", {0, 59}},
      {"F4, xterm", "\x1bOS", {0, 62}},
      {"F1, Linux console", "\x1b[[A", {0, 59}},
      {"F5, Linux console", "\x1b[[E", {0, 63}},
      {"F5, vt", "\x1b[15~", {0, 63}},
      {"F6, vt", "\x1b[17~", {0, 64}},
      {"F10, vt", "\x1b[21~", {0, 68}},
      {"Up with a modifier", "\x1b[1;5A", {224, 72}},
      {"unknown key gives nothing", "\x1b[99~", {}},
      {"unknown final gives nothing", "\x1b[Z", {}},
      {"a key after a sequence", "\x1b[Ax", {224, 72, 'x'}},
      {"Esc before a non-sequence", "\x1b[\x01", {27, '[', 1}},
      {"unanswered report is F3", "\x1b[12;40R", {0, 61}},
  };
  // keys runs with wantreport false, so the last case's "\x1b[12;40R" decodes as F3, giving {0,
  // 61}.
  for (const Case& c : cases) EXPECT_EQ(keys(c.bytes), c.codes) << c.name;
}

// An Esc whose sequence is still arriving waits for the rest, unless no
// more bytes can come.
TEST(DecodeKey, IncompleteSequenceWaits) {
  for (std::string partial : {"\x1b", "\x1b[", "\x1b[1", "\x1bO", "\x1b[[", "\x1b[12;"}) {
    const auto* p = reinterpret_cast<const unsigned char*>(partial.data());
    // substr(1) drops the Esc byte, so a failure message shows only the printable rest of the
    // partial sequence.
    EXPECT_EQ(decodekey(p, partial.size(), false, false).used, 0u) << partial.substr(1);
    DecodedKey last = decodekey(p, partial.size(), true, false);
    // Only the Esc byte is taken; the rest stays for later calls, as "\x1b[\x01" in the table
    // decodes to 27, '[' and 1.
    EXPECT_EQ(last.used, 1u);
    ASSERT_EQ(last.count, 1);
    EXPECT_EQ(last.codes[0], 27);
  }
}

TEST(DecodeKey, CursorReportWhenAwaited) {
  std::string bytes = "\x1b[12;40R";
  DecodedKey key = decodekey(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                             false, true);
  EXPECT_EQ(key.used, bytes.size());
  EXPECT_TRUE(key.report);
  EXPECT_EQ(key.row, 12);
  EXPECT_EQ(key.col, 40);
  // A report carries no key codes.
  EXPECT_EQ(key.count, 0);
}

}  // namespace
}  // namespace tavu::posix
