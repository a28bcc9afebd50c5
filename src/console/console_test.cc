#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include "console/console.h"
#include "console/help.h"
#include "platform/os.h"
#include "support/env.h"
#include "support/fakeos.h"
#include "support/testsupport.h"

namespace tavu {
namespace {

using test::FakeOs;
using test::Press;
using test::ScopedEnv;

class Console : public testing::Test {
 protected:
  // Shows the help pager against the fake in a child process (below).
  std::string runpager(const std::string& path);

  FakeOs fake;
};

// ------------------------------------------------------------ primitives

TEST_F(Console, WaitkeyDropsTypedAheadKeysAndAnswersTheNextPress) {
  fake.waiting = {'a', 'b'};
  fake.presses = {{{'c'}}};
  EXPECT_EQ(waitkey("P?"), 'c');
  EXPECT_EQ(fake.transcript, "get:97 get:98 write:P? sleep write:\n get:99 ");
}

TEST_F(Console, WaitkeyWithoutPromptWritesOnlyTheLineFeed) {
  for (const char* prompt : {static_cast<const char*>(nullptr), ""}) {
    fake.transcript.clear();
    fake.presses = {{{'y'}}};
    EXPECT_EQ(promptkey(prompt, 7, 0), 'y');
    EXPECT_EQ(fake.transcript, "sleep write:\n get:121 ");
  }
}

TEST_F(Console, ExtendedKeyLeavesItsScanCodeForTheNextRead) {
  fake.presses = {{{224, 72}}, {{0, 59}}};
  EXPECT_EQ(waitkey(nullptr), 224);
  EXPECT_EQ(readkey(), 72);
  EXPECT_EQ(waitkey(nullptr), 0);
  EXPECT_EQ(readkey(), 59);
}

TEST_F(Console, NoKeyCanComeReadsAsEsc) {
  // The script is empty: every read answers -1 at once.
  EXPECT_EQ(waitkey("Q"), 27);
  EXPECT_EQ(fake.transcript, "get:none write:Q write:\n get:none ");
  EXPECT_EQ(readkey(), 27);
}

TEST_F(Console, PositionsAreOneBasedAndCountInTheBuffer) {
  fake.rows = 25;
  fake.cursorx = 4;
  fake.cursory = 120;
  EXPECT_EQ(screenrows(), 25) << "the window, not the 300-row buffer";
  EXPECT_EQ(cursorcol(), 5);
  EXPECT_EQ(cursorrow(), 121);

  struct {
    int col, row, x, y;
  } cases[] = {{0, 0, 0, 0}, {1, 1, 0, 0}, {-3, 7, 0, 6}, {80, 300, 79, 299}};
  for (const auto& c : cases) cursorto(c.col, c.row);
  ASSERT_EQ(fake.moves.size(), 4u);
  for (size_t k = 0; k < 4; ++k)
    EXPECT_EQ(fake.moves[k], std::make_pair(cases[k].x, cases[k].y)) << k;
}

TEST_F(Console, ClearscreenUsesTheCurrentAttributeAndFailedQueriesGiveZero) {
  fake.attribute = 0x1e;
  clearscreen();
  EXPECT_EQ(fake.clears, std::vector<uint16_t>{0x1e});

  fake.hasconsole = false;
  clearscreen();
  EXPECT_EQ(fake.clears.size(), 1u) << "nothing is filled without a console";
  EXPECT_EQ(screenrows(), 0);
  EXPECT_EQ(cursorcol(), 0);
  EXPECT_EQ(cursorrow(), 0);
}

// ------------------------------------------------------------------ pager

constexpr const char* kMore = "-- More (ESC quits) --";
constexpr const char* kEnd = "-- End - ESC to Close --";

std::string bannerbar() {
  char bar[128];
  std::snprintf(bar, sizeof bar, "%-79s", helptext[0]);
  return bar;
}

int lineindex(const std::string& text, int previous) {
  if (previous + 1 < kHelpLines && text == helptext[previous + 1]) return previous + 1;
  for (int i = 0; i < kHelpLines; ++i)
    if (text == helptext[i]) return i;
  return -1;
}

// Reduces the pager's output to what it showed: "C" a clear, "M" the More
// prompt, "E" the End prompt, "a-b" help lines a to b written in order.
std::string summary(const std::string& out) {
  std::string result;
  int first = -1, last = -2;
  auto flush = [&] {
    if (first < 0) return;
    result += std::to_string(first);
    if (last != first) result.append("-").append(std::to_string(last));
    result += " ";
    first = -1;
  };
  auto token = [&](const std::string& t) {
    flush();
    result += t + " ";
  };
  auto line = [&](int i) {
    if (i < 0) return token("?");
    if (first >= 0 && i == last + 1) {
      last = i;
      return;
    }
    flush();
    first = last = i;
  };
  const std::string bar = bannerbar();
  size_t p = 0;
  while (p < out.size()) {
    if (out[p] == '\x01') {
      size_t q = out.find('\x02', p);
      std::string m = out.substr(p + 1, q - p - 1);
      p = q + 1;
      if (m == "C") token("C");
      if (m[0] != 'W') continue;
      std::string text = m.substr(1);
      if (text == kMore)
        token("M");
      else if (text == bar)
        line(0);
      else if (text != "\n")
        token("W?" + text);
      continue;
    }
    size_t q = out.find_first_of("\x01\n", p);
    if (q == std::string::npos) q = out.size();
    std::string text = out.substr(p, q - p);
    p = q < out.size() && out[q] == '\n' ? q + 1 : q;
    if (!text.empty() && text.back() == '\r')
      line(lineindex(text.substr(0, text.size() - 1), last));
    else if (text == bar)
      line(0);
    else if (text == kEnd)
      token("E");
    else if (!text.empty())
      token("?" + text);
  }
  flush();
  if (!result.empty()) result.pop_back();
  return result;
}

// Runs showhelp(0x40, 7, 0) in a child process against the script; returns
// its output and console actions in order. The child must end with code 0.
// Where the child is a new run of the test (Windows) it finds the parent's
// file through the environment.
std::string Console::runpager(const std::string& path) {
  const char* inherited = std::getenv("TAVU_TEST_PAGER_OUT");
  const std::string out = inherited && *inherited ? inherited : path;
  ScopedEnv pagerout("TAVU_TEST_PAGER_OUT", out.c_str());
  EXPECT_EXIT(
      {
        if (!std::freopen(out.c_str(), "wb", stdout)) std::_Exit(99);
        fake.markstdout = true;
        showhelp(0x40, 7, 0);
      },
      testing::ExitedWithCode(0), "");
  return test::readfile(out);
}

constexpr int kEsc = 27;
const Press kKey{{'x'}};
const Press kEscKey{{kEsc}};
const Press kUp{{224, 72}}, kPgUp{{224, 73}}, kDown{{224, 80}}, kPgDn{{224, 81}};
const Press kHome{{224, 71}}, kEndKey{{224, 79}}, kRight{{224, 77}}, kF1{{0, 59}};

struct PagerCase {
  const char* name;
  int rows;
  std::vector<Press> presses;
  const char* shown;
};

void PrintTo(const PagerCase& c, std::ostream* out) { *out << c.name; }

class Pager : public Console, public testing::WithParamInterface<PagerCase> {};

TEST_P(Pager, ShowsPagesAsTheKeysAsk) {
  const PagerCase& c = GetParam();
  test::TempDir dir;
  fake.rows = c.rows;
  fake.presses.assign(c.presses.begin(), c.presses.end());
  EXPECT_EQ(summary(runpager(dir.file("out"))), c.shown);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Pager,
    testing::Values(
        PagerCase{"Tall", 48, {kKey, kEscKey}, "C 0-45 M E"},
        PagerCase{"TallerThanText", 80, {kKey, kEscKey}, "C 0-45 M E"},
        PagerCase{"Rows25", 25, {kKey, kKey, kEscKey}, "C 0-22 M 23-45 M E"},
        PagerCase{"EscAtMore", 25, {kEscKey}, "C 0-22 M"},
        PagerCase{"EndThenPgUp", 22, {kEndKey, kPgUp, kEscKey}, "C 0-19 M C 40-45 E C 20-39 M"},
        PagerCase{"EndWhenPageDivides", 25, {kEndKey, kUp, kEscKey}, "C 0-22 M C E C 23-45 M"},
        PagerCase{"PgUpAtEndOfOnePage", 48, {kKey, kPgUp, kEscKey}, "C 0-45 M E C 0-45 M"},
        PagerCase{"DownThenUp", 22, {kDown, kUp, kEscKey}, "C 0-19 M C 20-39 M C 0-19 M"},
        PagerCase{"UpAfterLastLine", 25, {kKey, kPgUp, kEscKey}, "C 0-22 M 23-45 M C 0-22 M"},
        PagerCase{"HomeAndPgDn", 12, {kKey, kPgDn, kHome, kEscKey},
                  "C 0-9 M 10-19 M C 20-29 M C 0-9 M"},
        PagerCase{"OtherScanCodeGoesOn", 25, {kRight, kEscKey}, "C 0-22 M 23-45 M"},
        // Start line stays 0 after End at the More prompt: another key at the
        // End prompt shows the text from the top again.
        PagerCase{"OtherKeyAtEnd", 22, {kEndKey, kKey, kEscKey}, "C 0-19 M C 40-45 E C 0-19 M"},
        PagerCase{"HomeAtEnd", 22, {kEndKey, kHome, kEscKey}, "C 0-19 M C 40-45 E C 0-19 M"},
        // Prefix 0 is an ordinary key; its scan code then answers the End
        // prompt, again as an ordinary key.
        PagerCase{"PrefixZero", 48, {kF1, kEscKey}, "C 0-45 M E C 0-45 M"},
        // The page height follows the window from the next line on.
        PagerCase{"Resized", 25, {{{'x'}, 12}, kEscKey}, "C 0-22 M 23-29 M"},
        PagerCase{"TinyWindowNoPaging", 2, {kKey, kEscKey}, "C 0-45 M E"},
        PagerCase{"OneLinePages", 3, {kKey, kKey, kEscKey}, "C 0-1 M 2 M 3 M"},
        // Without a keyboard the first prompt ends the run.
        PagerCase{"NoKeyboard", 25, {}, "C 0-22 M"}),
    [](const testing::TestParamInfo<PagerCase>& info) { return std::string(info.param.name); });

// Standard output redirected: the text goes there whole, without paging,
// but the banner goes straight to the console as the prompts do.
TEST_F(Console, PagerWithoutConsoleWritesTheWholeTextToStandardOutput) {
  test::TempDir dir;
  fake.hasconsole = false;
  std::string out = runpager(dir.file("out"));
  EXPECT_EQ(summary(out), "0-45 M") << "no clear, no paging";
  EXPECT_EQ(out.rfind("\x01" "A07\x02\x01" "A4f\x02\x01W" + bannerbar() + "\x02\x01" "A07\x02\n", 0), 0u)
      << "the banner, in its colour, goes to the console";
}

TEST_F(Console, PagerColoursBannerAndEndPrompt) {
  test::TempDir dir;
  fake.rows = 48;
  fake.presses = {kKey, kEscKey};
  std::string out = runpager(dir.file("out"));
  EXPECT_NE(out.find("\x01" "A4f\x02\x01W" + bannerbar() + "\x02\x01" "A07\x02\n"), std::string::npos);
  EXPECT_NE(out.find("\x01" "A70\x02" + std::string(kEnd) + "\x01" "A07\x02"), std::string::npos);
}

TEST(HelpText, SupportLineNamesTheConfiguredAddress) {
  EXPECT_EQ(std::string(helptext[45]), std::string(19, ' ') + "For support visit " TAVU_SUPPORT_URL);
  EXPECT_EQ(std::string(helptext[0]), "           Tavu v2.08");
}

}  // namespace
}  // namespace tavu
