#include "settings/savedpw.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/os.h"
#include "support/testsupport.h"
#include "text/text.h"

namespace tavu {
namespace {

using test::readfile;
using test::TempDir;
using test::writefile;

// ------------------------------------------------------------ building blocks

TEST(SavedPwGenerator, DrawsOfTheRuntimeLibraryGenerator) {
  seedrandom(1);
  const uint32_t seed1[] = {41, 18467, 6334, 26500, 19169};
  for (uint32_t expected : seed1) EXPECT_EQ(randbelow(0), expected);

  // 12345 x 214013 + 2531011 = 2644521496; bits 16 to 30 of it: 7584.
  seedrandom(12345);
  EXPECT_EQ(randbelow(0), 7584u);
  EXPECT_EQ(randbelow(0), 19164u);
  // A seed whose first product passes 2^32 (state arithmetic wraps).
  seedrandom(0xffffffffu);  // (2^32 - 1) x 214013 + 2531011 = 2316998 mod 2^32
  EXPECT_EQ(randbelow(0), 35u);

  seedrandom(1);
  EXPECT_EQ(randbelow(10), 1u);  // 41 mod 10
  EXPECT_EQ(randbelow(127), 18467u % 127);
}

int fixedmillis = 0;
void fixedtime(SysTime* t) {
  *t = SysTime{};
  t->millis = fixedmillis;
}

TEST(SavedPwGenerator, SeedZeroTakesTheMillisecondsOfTheSystemTime) {
  Os table = nativeos();
  table.systemtime = fixedtime;
  ScopedOs scoped(table);
  fixedmillis = 537;
  seedrandom(537);
  uint32_t expected = randbelow(0);
  seedrandom(0);
  EXPECT_EQ(randbelow(0), expected);
}

// The draws randbelow(127) + 1 that pwscramble takes after seeding.
std::vector<int> streamof(uint32_t seed, int count) {
  seedrandom(seed);
  std::vector<int> r;
  for (int i = 0; i < count; ++i) r.push_back(static_cast<int>(randbelow(127)) + 1);
  return r;
}

TEST(SavedPwScramble, KeyBytesGoOnlyToTheFirstKeyLengthBytes) {
  const char key[] = "vwxyz";
  std::vector<int> r = streamof(99, 8);
  char block[9] = "AAAAAAAA";
  seedrandom(99);
  pwscramble(block, 8, key);
  // Key indexes 5 mod 1, 2, 3, 4, 5; from byte 5 on, the terminator.
  const int keyindex[] = {0, 1, 2, 1, 0, 5, 5, 5};
  for (int i = 0; i < 8; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(static_cast<unsigned char>(block[i]), 'A' ^ r[i] ^ key[keyindex[i]]);
  }
  EXPECT_EQ(block[8], '\0');

  seedrandom(99);
  pwscramble(block, 8, key);
  EXPECT_STREQ(block, "AAAAAAAA");
}

TEST(SavedPwScramble, LeftAloneWithoutDrawing) {
  struct Case {
    const char* name;
    const char* block;  // null: no block
    int32_t length;
    const char* key;
    const char* after;
  };
  const Case cases[] = {
      {"no block", nullptr, 4, "key", nullptr},
      {"empty block", "", 4, "key", ""},
      {"no key", "text", 4, nullptr, "text"},
      {"empty key", "text", 4, "", "text"},
      {"length 0 empties the block", "text", 0, "key", ""},
      {"negative length empties the block", "text", -3, "key", ""},
  };
  seedrandom(7);
  const uint32_t firstdraw = randbelow(0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    char buf[8] = {};
    if (c.block) std::strcpy(buf, c.block);
    seedrandom(7);
    char* result = pwscramble(c.block ? buf : nullptr, c.length, c.key);
    EXPECT_EQ(result, c.block ? buf : nullptr);
    if (c.block) {
      EXPECT_STREQ(buf, c.after);
    }
    EXPECT_EQ(randbelow(0), firstdraw) << "no draw taken";
  }
}

TEST(SavedPwHex, ByteAndPairConversions) {
  struct Case {
    const char* two;
    int value;
  };
  const Case cases[] = {
      {"00", 0},   {"0A", 10},  {"a0", 160}, {"fF", 255}, {"7e", 126},
      {"G1", 1},   // not a digit: that half counts 0
      {"1", 0},    // the terminator as second character
      {"", 0},     {"\x80" "1", 0}, {"1\xff", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.two);
    EXPECT_EQ(hexbyte(c.two), c.value);
  }
  EXPECT_STREQ(bytehex(0xab), "AB");
  char* first = bytehex(0x05);
  EXPECT_STREQ(first, "05");
  EXPECT_EQ(bytehex(0xf0), first) << "one static buffer";
  EXPECT_STREQ(first, "F0");
}

TEST(SavedPwHex, DecodeAndEncode) {
  EXPECT_EQ(hexdecode(nullptr), nullptr);
  EXPECT_EQ(hexdecode(""), nullptr);
  EXPECT_EQ(hexdecode("4"), nullptr);

  const char* block = hexdecode("41zz6a");
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(std::memcmp(block, "A\0j\0", 4), 0);

  block = hexdecode("41424");  // the lone last digit gives a zero byte
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(std::memcmp(block, "AB\0\0", 4), 0);

  EXPECT_EQ(hexencode(nullptr, 3), nullptr);
  EXPECT_EQ(hexencode("abc", 0), nullptr);
  const char bytes[] = {'\x00', '\xff', 'A', '\x7f'};
  EXPECT_STREQ(hexencode(bytes, 4), "00FF417F");
  // Each call releases the block of the previous one.
  EXPECT_STREQ(hexencode("z", 1), "7A");
  EXPECT_STREQ(hexdecode(hexencode("\x01\x02", 2)), "\x01\x02");
}

// ------------------------------------------------------------- saved entries

// The value stored under key in the settings file, as the file holds it
// (read here without the settings reader's limits); "-" when absent.
std::string stored(const std::string& path, const std::string& key) {
  std::string text = readfile(path);
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.compare(0, key.size() + 1, key + "=") == 0) return line.substr(key.size() + 1);
    at = end + 1;
  }
  return "-";
}

std::string hexof(const std::string& bytes) {
  std::string out;
  for (unsigned char b : bytes) {
    char two[3];
    std::snprintf(two, sizeof two, "%02X", b);
    out += two;
  }
  return out;
}

// One side of a saved entry: the texts the two operations lower-case in
// place live in buffers of their real sizes.
struct Who {
  char user[kNameMax + 1] = {};
  char host[132] = {};
  char logon[kLogonUserMax + 1] = {};
  Who(const std::string& u, const std::string& h, const std::string& l) {
    strcopyn(user, u.c_str(), kNameMax);
    strcopyn(host, h.c_str(), 131);
    strcopyn(logon, l.c_str(), kLogonUserMax);
  }
};

class SavedPwTest : public ::testing::Test {
 protected:
  std::string ini() const { return dir_.file("tavu.ini"); }

  void put(const std::string& user, const std::string& unc, const std::string& host,
           const std::string& logon, const std::string& password) {
    Who w(user, host, logon);
    putsavedpw(ini().c_str(), w.user, unc.c_str(), w.host, w.logon, password.c_str());
  }

  // 1 and the password, or 0 and "untouched".
  std::pair<int, std::string> get(const std::string& user, const std::string& server,
                                  const std::string& host, const std::string& logon) {
    Who w(user, host, logon);
    char pw[kPasswordMax + 1] = "untouched";
    int found = getsavedpw(ini().c_str(), w.user, server.c_str(), w.host, w.logon, pw);
    return {found, pw};
  }

  TempDir dir_;
};

TEST_F(SavedPwTest, PasswordsComeBackForTheSameUserOnTheSameHost) {
  struct Case {
    const char* name;
    std::string password;
    std::string expected;
    size_t digits;
  };
  const std::string p90(90, 'q');
  const std::string p91 = std::string(90, 'r') + "s";
  const Case cases[] = {
      {"one character", "x", "x", 200},
      {"90 characters", p90, p90, 200},
      {"91 characters", p91, p91, 182},
      {"blanks around it are removed", "  pass word ", "pass word", 200},
      {"any bytes", "p\xe4ss;=[x]\"", "p\xe4ss;=[x]\"", 200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    put("Alice", "\\\\FileSrv\\share\\dir", "WORKPC", "Alice", c.password);
    std::string value = stored(ini(), "alice@filesrv");
    EXPECT_EQ(value.size(), c.digits);
    EXPECT_EQ(value.find_first_not_of("0123456789ABCDEF"), std::string::npos) << value;
    EXPECT_EQ(get("ALICE", "filesrv", "WorkPC", "ALICE"), std::make_pair(1, c.expected));
  }
  EXPECT_NE(readfile(ini()).find("[Access]"), std::string::npos);
}

TEST_F(SavedPwTest, TextsAreLowerCasedInPlace) {
  Who w("Bob", "WORKPC", "Carol");
  putsavedpw(ini().c_str(), w.user, "\\\\SRV\\s", w.host, w.logon, "secret");
  EXPECT_STREQ(w.user, "bob");
  EXPECT_STREQ(w.host, "workpc");
  EXPECT_STREQ(w.logon, "carol");
  EXPECT_NE(stored(ini(), "bob@srv"), "-");

  Who r("BOB", "WorkPC", "CAROL");
  char pw[kPasswordMax + 1];
  ASSERT_EQ(getsavedpw(ini().c_str(), r.user, "srv", r.host, r.logon, pw), 1);
  EXPECT_STREQ(pw, "secret");
  EXPECT_STREQ(r.user, "bob");
  EXPECT_STREQ(r.host, "workpc");
  EXPECT_STREQ(r.logon, "carol");
}

// Without the logged-on user's name the password would be stored as the
// plain hexadecimal text of the padded password: nothing is stored. Such
// entries, written before, still read back.
TEST_F(SavedPwTest, EmptyLogonUserStoresNothingButOldEntriesRead) {
  Who w("bob", "pc", "");
  EXPECT_EQ(putsavedpw(ini().c_str(), w.user, "\\\\srv\\s", w.host, w.logon, "secret"),
            SaveResult::kNoLogonUser);
  EXPECT_FALSE(os().fileexists(ini().c_str()));

  std::string padded = std::string(84, ' ') + "secret" + std::string(10, ' ');
  writefile(ini(), "[Access]\r\nbob@srv=" + hexof(padded) + "\r\n");
  EXPECT_EQ(get("bob", "srv", "pc", ""), std::make_pair(1, std::string("secret")));
}

TEST_F(SavedPwTest, EmptyHostNameSeedsFromTheServer) {
  put("bob", "\\\\srv\\s", "", "bob", "secret");
  EXPECT_EQ(get("bob", "srv", "", "bob"), std::make_pair(1, std::string("secret")));
  // It is a different seed from a host name's.
  EXPECT_NE(get("bob", "srv", "pc", "bob").second, "secret");
}

// Bytes above 127 count as negative in the seed's sum, so a name can sum
// to 0, the seed that means "take the clock". The clock moves between the
// save and the read; the password must come back all the same.
int tickingmillis = 0;
void tickingtime(SysTime* t) {
  *t = SysTime{};
  t->millis = ++tickingmillis % 1000;
}

TEST_F(SavedPwTest, NamesSummingToZeroStillReadBack) {
  Os table = nativeos();
  table.systemtime = tickingtime;
  ScopedOs scoped(table);
  const std::string zero = "a\x9f";  // 97 + (-97)
  struct Case {
    const char* name;
    std::string server;
    std::string host;
  } cases[] = {{"host name", "srv", zero}, {"server name, no host name", zero, ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    put("bob", "\\\\" + c.server + "\\s", c.host, "bob", "secret");
    EXPECT_EQ(get("bob", c.server, c.host, "bob"), std::make_pair(1, std::string("secret")));
  }
}

TEST_F(SavedPwTest, OtherUserOrHostReadsGarbageNotAnError) {
  put("bob", "\\\\srv\\s", "workpc", "bob", "secret");
  struct Case {
    const char* host;
    const char* logon;
    bool same;
  };
  const Case cases[] = {
      {"homepc", "bob", false},
      {"workpc", "eve", false},
      {"pcwork", "bob", true},  // same character sum, same seed
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.host) + " " + c.logon);
    auto [found, pw] = get("bob", "srv", c.host, c.logon);
    EXPECT_EQ(found, 1);
    EXPECT_EQ(pw == "secret", c.same) << pw;
  }
}

// An entry as every build writes it: password "secret" of user bob, saved by
// logged-on user bob on host workpc (computed apart from this code).
TEST_F(SavedPwTest, StoredFormatIsStable) {
  const std::string entry =
      "68706456382F4B180B6B354C24081F0E0A1249425C2D222531526465794A25042A64032427733A014B2D0A1E"
      "51527F131145240437431F7F321C4C7011115B166B0D704F214C4C105477307C607C6D1A575A4F245B0C553B"
      "5E78326906230C057332003E";
  put("Bob", "\\\\SRV\\share", "WorkPC", "Bob", "secret");
  EXPECT_EQ(stored(ini(), "bob@srv"), entry);
  writefile(ini(), "[Access]\r\nbob@srv=" + entry + "\r\n");
  EXPECT_EQ(get("bob", "srv", "workpc", "bob"), std::make_pair(1, std::string("secret")));
}

TEST_F(SavedPwTest, ValuesWrittenByHand) {
  put("bob", "\\\\srv\\s", "pc", "bob", "secret");
  const std::string value = stored(ini(), "bob@srv");
  std::string lower = value;
  for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  struct Case {
    const char* name;
    std::string value;
    std::pair<int, std::string> result;
  };
  const Case cases[] = {
      {"lower-case digits", lower, {1, "secret"}},
      {"odd number of digits", value + "7", {1, "secret"}},
      {"one digit", "A", {1, ""}},
      {"empty value", "", {0, "untouched"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writefile(ini(), "[Access]\r\nbob@srv=" + c.value + "\r\n");
    EXPECT_EQ(get("bob", "srv", "pc", "bob"), c.result);
  }
}

TEST_F(SavedPwTest, NothingFoundLeavesThePasswordAlone) {
  EXPECT_EQ(get("bob", "srv", "pc", "bob"), std::make_pair(0, std::string("untouched")));
  put("bob", "\\\\srv\\s", "pc", "bob", "secret");
  EXPECT_EQ(get("ann", "srv", "pc", "bob"), std::make_pair(0, std::string("untouched")));
  EXPECT_EQ(get("bob", "other", "pc", "bob"), std::make_pair(0, std::string("untouched")));
}

TEST_F(SavedPwTest, NoServerNoEntry) {
  put("bob", "\\\\", "pc", "bob", "secret");
  put("bob", "", "pc", "bob", "secret");
  EXPECT_FALSE(os().fileexists(ini().c_str()));
}

TEST_F(SavedPwTest, NewEntryReplacesTheOldOne) {
  put("bob", "\\\\srv\\s", "pc", "bob", "first");
  put("bob", "\\\\srv\\s", "pc", "bob", "second");
  put("ann", "\\\\srv\\s", "pc", "bob", "hers");
  EXPECT_EQ(get("bob", "srv", "pc", "bob"), std::make_pair(1, std::string("second")));
  EXPECT_EQ(get("ann", "srv", "pc", "bob"), std::make_pair(1, std::string("hers")));
}

TEST_F(SavedPwTest, ScrambledBlockStartingWithAZeroByteStillReadsBack) {
  // On host pc39 the first draw is 65, and 65 ^ 'a' is a blank: every
  // padded password of user alice scrambles to a block that begins with 0.
  put("bob", "\\\\srv\\s", "pc39", "alice", "secret");
  EXPECT_EQ(stored(ini(), "bob@srv").substr(0, 2), "00");
  EXPECT_EQ(get("bob", "srv", "pc39", "alice"), std::make_pair(1, std::string("secret")));
}

// Whatever is saved reads back whole, however long the password and the
// user@server key: the line of a long entry holds more than 255 characters.
TEST_F(SavedPwTest, EveryLengthOfPasswordAndKeyReadsBackWhole) {
  const std::string p90 = std::string(89, 'a') + "z";
  const std::string p91 = std::string(90, 'b') + "y";
  const std::string p127 = std::string(126, 'c') + "x";
  struct Case {
    std::string password;
    size_t keylen;  // "user@srv"
  };
  const Case cases[] = {
      {p90, 54}, {p90, 55}, {p90, 74}, {p90, 75}, {p90, 254}, {"k", 75},  {"k", 254},
      {p91, 72}, {p91, 73}, {p91, 254}, {p127, 5}, {p127, 254},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.password.size()) + " characters, key " +
                 std::to_string(c.keylen));
    std::remove(ini().c_str());
    std::string user(c.keylen - 4, 'u');  // + "@srv"
    put(user, "\\\\srv\\s", "pc", "bob", c.password);
    EXPECT_EQ(get(user, "srv", "pc", "bob"), std::make_pair(1, c.password));
  }
  // A user name that makes the key longer than 254 characters: the key is cut
  // the same way on both sides, and the entry still reads back.
  std::remove(ini().c_str());
  put(std::string(256, 'u'), "\\\\srv\\s", "pc", "bob", p127);
  EXPECT_EQ(get(std::string(256, 'u'), "srv", "pc", "bob"), std::make_pair(1, p127));
}

}  // namespace
}  // namespace tavu
