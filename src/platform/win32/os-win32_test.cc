// The Windows table against the real system calls (run under Wine in CI).
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/os.h"
#include "settings/savedpw.h"
#include "support/testsupport.h"

namespace tavu {
namespace {

using test::readfile;
using test::TempDir;
using test::writefile;

std::string winpath(std::string p) {
  for (char& c : p)
    if (c == '/') c = '\\';
  return p;
}

// ------------------------------------------------------------------- files

TEST(Win32Files, AppendCreatesThenAppendsWholeBuffers) {
  TempDir dir;
  std::string path = winpath(dir.file("log.csv"));
  const Os& o = nativeos();
  uint32_t size = 99;
  EXPECT_FALSE(o.fileexists(path.c_str()));
  EXPECT_FALSE(o.findsize(path.c_str(), &size));
  EXPECT_EQ(size, 99u);

  ASSERT_TRUE(o.appendfile(path.c_str(), "\"a\",\"b\"\r\n", 9));
  ASSERT_TRUE(o.appendfile(path.c_str(), "\"c\"\r\n", 5));
  EXPECT_TRUE(o.fileexists(path.c_str()));
  ASSERT_TRUE(o.findsize(path.c_str(), &size));
  EXPECT_EQ(size, 14u);
  EXPECT_EQ(readfile(path), "\"a\",\"b\"\r\n\"c\"\r\n");

  // A directory exists but is no file to append to.
  EXPECT_TRUE(o.fileexists(winpath(dir.path()).c_str()));
  EXPECT_FALSE(o.appendfile(winpath(dir.path()).c_str(), "x", 1));

  EXPECT_TRUE(o.removefile(path.c_str()));
  EXPECT_FALSE(o.fileexists(path.c_str()));
  EXPECT_FALSE(o.removefile(path.c_str()));
  EXPECT_FALSE(o.fileexists(""));
}

// Appends through separate handles never overwrite each other, as two runs
// logging at once would.
TEST(Win32Files, AppendsFromTwoHandlesInterleaveWithoutLoss) {
  TempDir dir;
  std::string path = winpath(dir.file("log.csv"));
  std::string a(1000, 'a'), b(1000, 'b');
  for (int i = 0; i < 20; ++i) {
    ASSERT_TRUE(nativeos().appendfile(path.c_str(), a.data(), a.size()));
    ASSERT_TRUE(nativeos().appendfile(path.c_str(), b.data(), b.size()));
  }
  std::string all = readfile(path);
  ASSERT_EQ(all.size(), 40000u);
  EXPECT_EQ(all.substr(39000), b);
  EXPECT_EQ(all.substr(38000, 1000), a);
}

// ------------------------------------------------------------- INI writer

TEST(Win32IniWriter, WritesReplacesAndDeletesWithCrlf) {
  TempDir dir;
  std::string path = winpath(dir.file("tavu.ini"));
  const Os& o = nativeos();
  struct Step {
    const char* section;
    const char* key;
    const char* value;
    const char* after;
  } steps[] = {
      {"Config", "QuietMode", "True", "[Config]\r\nQuietMode=True\r\n"},
      {"Config", "LogEvents", "False", "[Config]\r\nQuietMode=True\r\nLogEvents=False\r\n"},
      {"config", "quietmode", "False", "[Config]\r\nQuietMode=False\r\nLogEvents=False\r\n"},
      {"Access", "bob@srv", "0A1B",
       "[Config]\r\nQuietMode=False\r\nLogEvents=False\r\n[Access]\r\nbob@srv=0A1B\r\n"},
      {"Config", "QuietMode", nullptr, "[Config]\r\nLogEvents=False\r\n[Access]\r\nbob@srv=0A1B\r\n"},
      {"Config", nullptr, nullptr, "[Access]\r\nbob@srv=0A1B\r\n"},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(std::string(s.section) + "/" + (s.key ? s.key : "(none)"));
    EXPECT_GT(o.iniwrite(s.section, s.key, s.value, path.c_str()), 0);
    EXPECT_EQ(readfile(path), s.after);
  }
}

// A bare file name lands in the current directory, where the settings reader
// looks for it, not in the Windows directory.
TEST(Win32IniWriter, BareNameIsRelativeToCurrentDirectory) {
  TempDir dir;
  char old[MAX_PATH];
  ASSERT_NE(GetCurrentDirectoryA(MAX_PATH, old), 0u);
  ASSERT_TRUE(SetCurrentDirectoryA(winpath(dir.path()).c_str()));
  int rc = nativeos().iniwrite("Config", "QuietMode", "True", "bare-name-test.ini");
  std::string text = readfile(winpath(dir.file("bare-name-test.ini")));
  SetCurrentDirectoryA(old);
  EXPECT_GT(rc, 0);
  EXPECT_EQ(text, "[Config]\r\nQuietMode=True\r\n");
}

// ----------------------------------------------------------- process, time

TEST(Win32Process, ModulePathAndLogonUser) {
  char buf[260];
  ASSERT_TRUE(nativeos().modulepath(buf, sizeof buf));
  std::string p = buf;
  ASSERT_GT(p.size(), 4u);
  EXPECT_TRUE(_stricmp(p.c_str() + p.size() - 4, ".exe") == 0) << p;
  EXPECT_NE(p.find('\\'), std::string::npos) << p;
  char tiny[3] = "xx";
  EXPECT_FALSE(nativeos().modulepath(tiny, sizeof tiny));
  EXPECT_STREQ(tiny, "");

  char user[25];
  ASSERT_TRUE(nativeos().logonuser(user, sizeof user));
  EXPECT_GT(std::strlen(user), 0u);
  char one[2] = "x";
  if (std::strlen(user) > 1) {
    EXPECT_FALSE(nativeos().logonuser(one, sizeof one));
    EXPECT_STREQ(one, "");
  }
}

TEST(Win32Process, ExitStatusIsTheWholeCode) {
  for (int32_t code : {0, 1, 53, 256, 1222, 2999, -1}) EXPECT_EQ(nativeos().exitstatus(code), code);
}

TEST(Win32Time, LocalAndSystemTimeAreSane) {
  SysTime local, utc;
  nativeos().localtime(&local);
  nativeos().systemtime(&utc);
  for (const SysTime& t : {local, utc}) {
    EXPECT_GE(t.year, 2020);
    EXPECT_TRUE(t.month >= 1 && t.month <= 12);
    EXPECT_TRUE(t.day >= 1 && t.day <= 31);
    EXPECT_TRUE(t.hour >= 0 && t.hour <= 23);
    EXPECT_TRUE(t.millis >= 0 && t.millis <= 999);
  }
  int dst = nativeos().daylightnow();
  EXPECT_TRUE(dst == 0 || dst == 1);
}

// ------------------------------------------------------------------- host

TEST(Win32Host, NetworkParamsGiveTheHostName) {
  RawNetParams p;
  ASSERT_EQ(nativeos().netparams(&p), 0);
  EXPECT_GT(std::strlen(p.hostname), 0u);
  EXPECT_TRUE(p.dnscount >= 0 && p.dnscount <= 3);
  char name[MAX_COMPUTERNAME_LENGTH + 1];
  DWORD n = sizeof name;
  ASSERT_TRUE(GetComputerNameA(name, &n));
  EXPECT_EQ(_stricmp(p.hostname, name), 0) << p.hostname << " / " << name;
}

// The count is the whole chain whatever the room given; the records given
// room are the same ones in the same order.
TEST(Win32Host, AdapterChainCountsAndOrders) {
  RawAdapter all[kMaxAdapters];
  int count = -1;
  int rc = nativeos().adapters(all, kMaxAdapters, &count);
  if (rc == 4) GTEST_SKIP() << "no network adapter on this host";
  ASSERT_EQ(rc, 0);
  ASSERT_GE(count, 1);
  for (int i = 0; i < count && i < kMaxAdapters; ++i) EXPECT_LE(all[i].addresslength, 8u);

  RawAdapter first[1];
  int count1 = -1;
  ASSERT_EQ(nativeos().adapters(first, 1, &count1), 0);
  EXPECT_EQ(count1, count);
  EXPECT_STREQ(first[0].adaptername, all[0].adaptername);
  EXPECT_EQ(std::memcmp(first[0].address, all[0].address, 8), 0);

  int count0 = -1;
  ASSERT_EQ(nativeos().adapters(nullptr, 0, &count0), 0);
  EXPECT_EQ(count0, count);
}

// ---------------------------------------------------------------- console

// Without a console keyboard (standard input redirected, no console window)
// no key can come: the key read must say so instead of blocking.
TEST(Win32Console, NoConsoleMeansNoKeyAndNoQueries) {
  HANDLE in = CreateFileA("CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                          nullptr, OPEN_EXISTING, 0, nullptr);
  if (in != INVALID_HANDLE_VALUE) {
    CloseHandle(in);
    GTEST_SKIP() << "running with a console";
  }
  const Os& o = nativeos();
  EXPECT_NE(o.conkbhit(), 0);
  EXPECT_EQ(o.congetch(), -1);
  CONSOLE_SCREEN_BUFFER_INFO csbi;
  if (!GetConsoleScreenBufferInfo(GetStdHandle(STD_OUTPUT_HANDLE), &csbi)) {
    ConsoleInfo info;
    EXPECT_FALSE(o.coninfo(&info));
    o.conclear(7);  // nothing to do and nothing to break
    o.concursorto(0, 0);
    o.consetattr(7);
  }
}

// ------------------------------------------------- the runtime's generator

// Saved passwords depend on the draws of the Windows runtime's own rand after
// srand; the portable generator must give the very same numbers.
TEST(Win32Random, MatchesTheRuntimeRand) {
  for (uint32_t seed : {1u, 2u, 999u, 1234u, 0x7fffffffu, 0x80000000u, 0xffffffffu}) {
    SCOPED_TRACE(seed);
    std::srand(seed);
    seedrandom(seed);
    for (int i = 0; i < 200; ++i) {
      int expected = std::rand();
      ASSERT_EQ(randbelow(0), static_cast<uint32_t>(expected)) << "draw " << i;
    }
    std::srand(seed);
    seedrandom(seed);
    for (int i = 0; i < 200; ++i) ASSERT_EQ(randbelow(127), static_cast<uint32_t>(std::rand() % 127));
  }
}

}  // namespace
}  // namespace tavu
