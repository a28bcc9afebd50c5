// The password prompt over a scripted console and standard input.
#include "console/password.h"

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "platform/os.h"
#include "support/fakeos.h"
#include "text/text.h"

namespace tavu {
namespace {

using test::FakeOs;
using test::Press;

// Each press of a text is one key.
std::deque<Press> typed(const std::string& text) {
  std::deque<Press> keys;
  for (unsigned char c : text) keys.push_back({{c}});
  return keys;
}

class Password : public testing::Test {
 protected:
  PasswordRead ask() {
    std::memset(buf, 'z', sizeof buf);  // what was there before never shows
    return askpassword("Password for bob@srv: ", buf, sizeof buf);
  }

  // The prompt was written, and Ctrl-C read as a key only while it showed.
  void expectprompt() {
    EXPECT_EQ(fake.written, "Password for bob@srv: \n");
    EXPECT_EQ(fake.breakkeys, (std::vector<bool>{true, false}));
  }

  // Bytes taken from standard input.
  size_t taken(const std::string& input) const {
    return fake.stdinput ? input.size() - fake.stdinput->size() : 0;
  }

  char buf[kPasswordMax + 1];
  FakeOs fake;
};

TEST_F(Password, PromptReadsKeysWithoutEchoAndRestoresCtrlC) {
  fake.waiting = {'o', 'l', 'd'};  // typed before the prompt: not part of it
  fake.presses = typed("Se cret\r");
  fake.stdinput = "piped\n";
  EXPECT_EQ(ask(), PasswordRead::kOk);
  EXPECT_STREQ(buf, "Se cret");
  expectprompt();
  EXPECT_EQ(taken("piped\n"), 0u) << "standard input is not touched";
}

TEST_F(Password, PromptKeys) {
  const std::string k127(kPasswordMax, 'k');
  struct {
    const char* name;
    std::deque<Press> presses;
    PasswordRead how;
    std::string password;
  } cases[] = {
      {"backspace", typed("abx\bc\r"), PasswordRead::kOk, "abc"},
      {"backspace on nothing", typed("\b\bx\r"), PasswordRead::kOk, "x"},
      {"line feed ends", typed("pw\n"), PasswordRead::kOk, "pw"},
      {"empty", typed("\r"), PasswordRead::kOk, ""},
      {"control keys", typed("a\x01\x1a\x1c" "b\r"), PasswordRead::kOk, "ab"},
      {"cursor and function keys", {{{'a'}}, {{224, 72}}, {{0, 59}}, {{224, 83}}, {{'b'}}, {{13}}},
       PasswordRead::kOk, "ab"},
      {"esc", typed("abc\x1b"), PasswordRead::kCancelled, ""},
      {"ctrl-c", typed("abc\x03"), PasswordRead::kCancelled, ""},
      {"keyboard gone", typed("abc"), PasswordRead::kCancelled, ""},
      {"127 characters", typed(k127 + "\r"), PasswordRead::kOk, k127},
      {"128, one taken back", typed(k127 + "k\b\r"), PasswordRead::kOk, k127},
      {"128 characters", typed(k127 + "k\r"), PasswordRead::kTooLong, ""},
#ifdef _WIN32
      // A code page character 224 on its own is text.
      {"224 alone", {{{'a'}}, {{224}}, {{13}}}, PasswordRead::kOk, "a\xE0"},
#else
      // UTF-8: Backspace takes back a whole character, and a lead byte 224
      // is text.
      {"utf-8 backspace", typed("a\xC3\xA4\xE2\x82\xAC\b\b" "b\r"), PasswordRead::kOk, "ab"},
      {"utf-8 lead 224", {{{0xE0, 0xA4, 0x85}}, {{'a'}}, {{13}}}, PasswordRead::kOk, "\xE0\xA4\x85" "a"},
#endif
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake.reset();
    fake.presses = c.presses;
    EXPECT_EQ(ask(), c.how);
    EXPECT_EQ(std::string(buf), c.password);
    if (c.how != PasswordRead::kOk) {
      EXPECT_EQ(std::string(buf, sizeof buf), std::string(sizeof buf, '\0')) << "cleared";
    }
    expectprompt();
  }
}

TEST_F(Password, WithoutAConsoleOneLineOfStandardInput) {
  const std::string s127(kPasswordMax, 's');
  struct {
    bool piped;
    std::string input;
    PasswordRead how;
    std::string password;
    size_t read;  // bytes taken from the input
  } cases[] = {
      {true, "pw\nnext\n", PasswordRead::kOk, "pw", 3},
      {true, "pw\r\n", PasswordRead::kOk, "pw", 4},
      {true, "p w", PasswordRead::kOk, "p w", 3},
      {true, "a\rb\r", PasswordRead::kOk, "a\rb", 4},
      {true, "\n", PasswordRead::kOk, "", 1},
      {true, "", PasswordRead::kNoInput, "", 0},
      {true, s127 + "\n", PasswordRead::kOk, s127, 128},
      {true, s127 + "\r\n", PasswordRead::kOk, s127, 129},
      {true, s127 + "s\n", PasswordRead::kTooLong, "", 129},
      {false, "pw\n", PasswordRead::kNoInput, "", 0},  // a device: left alone
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    fake.reset();
    fake.haskeys = false;
    fake.stdinput = c.input;
    // Standard input that is neither a pipe nor a file has bytes too, but
    // none of them is taken.
    Os table = os();
    if (!c.piped) table.stdinpiped = [] { return false; };
    ScopedOs scoped(table);
    EXPECT_EQ(ask(), c.how);
    EXPECT_EQ(std::string(buf), c.password);
    EXPECT_EQ(taken(c.input), c.read);
    EXPECT_EQ(fake.transcript, "") << "no prompt without a console";
  }
}

}  // namespace
}  // namespace tavu
