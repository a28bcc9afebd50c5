/*
 * Tests for the settings reader and writer. Most reader cases write a file into a temporary
 * directory and compare what inireadstr or inireadbool gives back. The other tests swap single
 * entries of a copied os() table (sleepms, openread, iniwrite) through ScopedOs, so they can count
 * retries or record what iniwritestr passes to the system writer without touching the disk.
 * SleepScript and WriteScript keep their state in static members that every test shares, so each
 * test resets the counters it checks before it runs.
 */
#include "settings/ini.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/os.h"
#include "support/testsupport.h"

namespace tavu {
namespace {

using test::TempDir;
using test::writefile;

// One reader case: the file's whole text and the section and key to look up.
struct ReadCase {
  const char* name;
  std::string file;
  const char* section;
  const char* key;
  // When want is nullopt, inireadstr must return null; an empty string means the key was found
  // with an empty value.
  std::optional<std::string> want;  // nullopt: not found
};

// The reader reads pieces of 255 characters. The first piece holds "LogFile=" (8) and 247 letters,
// so the value is cut at 247; the other 45 letters come as a piece with no '=' and are passed
// over.
const std::string kLong(292, 'a');       // "LogFile=" + 292 = 300 characters
// This line fills one 255-character piece exactly, so the text after "X" starts a new fgets read
// and is handled as a line of its own.
const std::string kFill(253, ' ');       // ";" + 253 + "X" = a 255-character piece

TEST(IniReadStr, ReaderRules) {
  // "LogFile =a" is skipped because its '=' sits at position 9 and 9 - 1 is not the key length 7.
  // Only a value that holds ';' is trimmed on the left, which is why " C:\a b.csv" keeps its
  // blank.
  const ReadCase cases[] = {
      {"blanks inside brackets", "[  config ]\r\nLogFile=C:\\t\\a.csv\r\n", "Config", "LogFile",
       "C:\\t\\a.csv"},
      {"blank before bracket is no header", " [Config]\r\nLogFile=x\r\n", "Config", "LogFile",
       std::nullopt},
      {"text after bracket ignored", "[CONFIG] ; main\r\nLogFile=x\r\n", "Config", "LogFile", "x"},
      {"key in lower case", "[Config]\r\nlogfile=x\r\n", "Config", "LogFile", "x"},
      {"blank before = passes the line over", "[Config]\r\nLogFile =a\r\nLogFile\t=b\r\nLogFile=c\r\n",
       "Config", "LogFile", "c"},
      {"leading blanks of the line go", "[Config]\r\n   LogFile=x\r\n", "Config", "LogFile", "x"},
      {"first matching key wins", "[Config]\r\nLogFile=1\r\nLogFile=2\r\n", "Config", "LogFile", "1"},
      {"leading blank of value kept", "[Config]\r\nLogFile= C:\\a b.csv   \r\n", "Config", "LogFile",
       " C:\\a b.csv"},
      {"inline comment trims both sides", "[Config]\r\nLogFile=  C:\\a.csv  ; where\r\n", "Config",
       "LogFile", "C:\\a.csv"},
      {"semicolon inside a path cuts it", "[Config]\r\nLogFile=C:\\a;b\\c.csv\r\n", "Config",
       "LogFile", "C:\\a"},
      {"tabs are not trimmed", "[Config]\r\nLogFile=\tx\t\r\n", "Config", "LogFile", "\tx\t"},
      {"empty value is empty, not null", "[Config]\r\nLogFile=\r\n", "Config", "LogFile", ""},
      {"comment line passed over", "[Config]\r\n;LogFile=x\r\nLogFile=y\r\n", "Config", "LogFile",
       "y"},
      {"key first in another section", "[Other]\r\nLogFile=o\r\n[Config]\r\nLogFile=c\r\n", "Config",
       "LogFile", "c"},
      {"key after a second header", "[Config]\r\nQuietMode=1\r\n[Other]\r\nLogFile=o\r\n", "Config",
       "LogFile", std::nullopt},
      {"only the first section of the name", "[Config]\r\nA=1\r\n[Config]\r\nLogFile=x\r\n", "Config",
       "LogFile", std::nullopt},
      {"empty brackets end the section", "[Config]\r\n[]\r\nLogFile=x\r\n", "Config", "LogFile",
       std::nullopt},
      {"key before any header", "LogFile=top\r\n[Config]\r\nQuietMode=1\r\n", "Config", "LogFile",
       std::nullopt},
      {"missing section", "[Other]\r\nLogFile=o\r\n", "Config", "LogFile", std::nullopt},
      {"line feeds only", "[Config]\nQuietMode=1\nLogFile=x\n", "Config", "LogFile", "x"},
      {"last line without line feed", "[Config]\r\nLogFile=x  ", "Config", "LogFile", "x"},
      {"blank before carriage return", "[Config]\r\nLogFile=x \r\r\n", "Config", "LogFile", "x"},
      {"long key line cut at the piece", "[Config]\r\nLogFile=" + kLong + "\r\n", "Config", "LogFile",
       kLong.substr(0, 247)},
      {"continuation piece is a line", "[Config]\r\n;" + kFill + "XLogFile=p\r\n", "Config",
       "LogFile", "p"},
      {"continuation piece with [ ends", "[Config]\r\n;" + kFill + "X[x]\r\nLogFile=p\r\n", "Config",
       "LogFile", std::nullopt},
  };
  TempDir dir;
  const std::string path = dir.file("tavu.ini");
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case overwrites the same file, so no earlier case's text can leak into this one.
    writefile(path, c.file);
    const char* got = inireadstr(path.c_str(), c.section, c.key);
    if (!c.want) {
      EXPECT_EQ(got, nullptr) << got;
    } else {
      ASSERT_NE(got, nullptr);
      EXPECT_EQ(std::string(got), *c.want);
    }
  }
}

// inireadstr hands back one static buffer, and findvalue clears it before each search.
TEST(IniReadStr, ResultBufferIsReusedAndCleared) {
  TempDir dir;
  const std::string path = dir.file("tavu.ini");
  writefile(path, "[Config]\r\nA=first\r\nB=2\r\n");
  char* a = inireadstr(path.c_str(), "Config", "A");
  ASSERT_NE(a, nullptr);
  char* b = inireadstr(path.c_str(), "Config", "B");
  // Both calls return the same address, so a second read overwrites the first result.
  EXPECT_EQ(a, b);
  EXPECT_STREQ(b, "2");
  EXPECT_EQ(inireadstr(path.c_str(), "Config", "C"), nullptr);
  // A miss still clears the shared buffer, so the pointer from the first call now reads as empty.
  EXPECT_STREQ(a, "");
}

// The reader's retries go through os().sleepms; these stand-ins count them.
struct SleepScript {
  static inline int calls = 0;
  static inline unsigned lastms = 0;
  // When sleep's call count reaches this number it writes the file; 0 never matches, because the
  // count is already 1 after the first call.
  static inline int createat = 0;  // call on which the file appears (0: never)
  static inline std::string path;
  // Stands in for os().sleepms, counting calls and keeping the last delay asked for.
  static void sleep(unsigned ms) {
    ++calls;
    lastms = ms;
    if (calls == createat) writefile(path, "[Config]\r\nQuietMode=yes\r\n");
  }
};

// 500 sleeps means every retry ran, so the native openread must report a missing file as a reason
// that may pass.
TEST(IniReadStr, RetriesFiveHundredTimesThenGivesUp) {
  TempDir dir;
  SleepScript::calls = 0;
  SleepScript::createat = 0;
  Os table = nativeos();
  table.sleepms = SleepScript::sleep;
  ScopedOs scoped(table);
  EXPECT_EQ(inireadstr(dir.file("missing.ini").c_str(), "Config", "QuietMode"), nullptr);
  EXPECT_EQ(SleepScript::calls, 500);
  EXPECT_EQ(SleepScript::lastms, 100u);
}

TEST(IniReadStr, RetryFindsAFileThatAppears) {
  TempDir dir;
  SleepScript::calls = 0;
  // Attempts 1 to 3 fail. The third sleep writes the file, attempt 4 opens it, and the count stays
  // at 3.
  SleepScript::createat = 3;
  SleepScript::path = dir.file("late.ini");
  Os table = nativeos();
  table.sleepms = SleepScript::sleep;
  ScopedOs scoped(table);
  const char* got = inireadstr(SleepScript::path.c_str(), "Config", "QuietMode");
  ASSERT_NE(got, nullptr);
  EXPECT_STREQ(got, "yes");
  EXPECT_EQ(SleepScript::calls, 3);
}

// A file that can't be opened for a reason that won't pass (no permission,
// not a regular file) is not waited for.
FILE* refuse(const char*, bool* transient) {
  *transient = false;
  // With transient set to false, openretry's loop condition fails at once, so no sleep happens.
  return nullptr;
}

TEST(IniReadStr, NoRetryForAFinalRefusal) {
  SleepScript::calls = 0;
  SleepScript::createat = 0;
  Os table = nativeos();
  table.sleepms = SleepScript::sleep;
  table.openread = refuse;
  ScopedOs scoped(table);
  EXPECT_EQ(inireadstr("tavu.ini", "Config", "QuietMode"), nullptr);
  EXPECT_EQ(SleepScript::calls, 0);
}

TEST(IniReadBool, Values) {
  struct Case {
    const char* line;
    int16_t result;
    int16_t flag;
  };
  // Quotes, ';' and blanks are cut before the match. Yes, TRUE and 1 set the flag, and any other
  // non-empty value returns 1 with the flag at 0. "QuietMode=;x" is cut to an empty value and
  // counts as absent.
  const Case cases[] = {
      {"QuietMode=\"Yes\";", 1, 1},  {"QuietMode=TRUE", 1, 1},   {"QuietMode=1", 1, 1},
      {"QuietMode= yes ; c", 1, 1},  {"QuietMode=2", 1, 0},      {"QuietMode=no", 1, 0},
      {"QuietMode=False", 1, 0},     {"QuietMode=0", 1, 0},      {"QuietMode=\" \"", 1, 0},
      {"QuietMode=", 0, 0},          {"QuietMode=;x", 0, 0},     {"Other=1", 0, 0},
  };
  TempDir dir;
  const std::string path = dir.file("tavu.ini");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    writefile(path, std::string("[Config]\r\n") + c.line + "\r\n");
    // The flag starts at 1 so each case shows that inireadbool clears it, even when the key is
    // missing.
    int16_t flag = 1;
    EXPECT_EQ(inireadbool(path.c_str(), "Config", "QuietMode", &flag), c.result);
    EXPECT_EQ(flag, c.flag);
  }
}

// What iniwritestr handed to the system's writer.
struct WriteScript {
  static inline int calls = 0;
  static inline int answer = 1;
  static inline std::string section, path;
  // nullopt records a null pointer, which is how the writer is told to delete.
  static inline std::optional<std::string> key, value;
  static int write(const char* s, const char* k, const char* v, const char* p) {
    ++calls;
    section = s;
    path = p;
    key = k ? std::optional<std::string>(k) : std::nullopt;
    value = v ? std::optional<std::string>(v) : std::nullopt;
    // The count given back stands for the system writer's result; only a value above 0 counts as
    // success.
    return answer;
  }
};

TEST(IniWriteStr, CallsTheSystemWriter) {
  struct Case {
    const char* name;
    const char* path;
    const char* section;
    const char* key;
    const char* value;
    int answer;
    int16_t result;
    bool called;
    std::optional<std::string> key_passed, value_passed;
  };
  // An empty or null value reaches the writer as a null value (delete the key). An empty or null
  // key sends null for both key and value (delete the section). Input that is rejected never calls
  // the writer.
  const Case cases[] = {
      {"set", "f.ini", "Config", "QuietMode", "True", 1, 1, true, "QuietMode", "True"},
      {"positive count is success", "f.ini", "Config", "K", "V", 7, 1, true, "K", "V"},
      {"writer failure", "f.ini", "Config", "K", "V", 0, 0, true, "K", "V"},
      {"empty value removes key", "f.ini", "Config", "K", "", 1, 1, true, "K", std::nullopt},
      {"null value removes key", "f.ini", "Config", "K", nullptr, 1, 1, true, "K", std::nullopt},
      {"empty key removes section", "f.ini", "Config", "", "V", 1, 1, true, std::nullopt,
       std::nullopt},
      {"null key removes section", "f.ini", "Config", nullptr, nullptr, 1, 1, true, std::nullopt,
       std::nullopt},
      {"null path", nullptr, "Config", "K", "V", 1, 0, false, {}, {}},
      {"empty path", "", "Config", "K", "V", 1, 0, false, {}, {}},
      {"null section", "f.ini", nullptr, "K", "V", 1, 0, false, {}, {}},
      {"empty section", "f.ini", "", "K", "V", 1, 0, false, {}, {}},
      {"key with =", "f.ini", "Config", "a=b", "V", 1, 0, false, {}, {}},
      {"value with line break", "f.ini", "Config", "K", "x\r\n[Evil]", 1, 0, false, {}, {}},
      {"key with line feed", "f.ini", "Access", "u\n@s", "V", 1, 0, false, {}, {}},
  };
  Os table = nativeos();
  table.iniwrite = WriteScript::write;
  ScopedOs scoped(table);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteScript::calls = 0;
    WriteScript::answer = c.answer;
    EXPECT_EQ(iniwritestr(c.path, c.section, c.key, c.value), c.result);
    // ASSERT stops the case here, so when the writer was not called there are no recorded
    // arguments to compare.
    ASSERT_EQ(WriteScript::calls, c.called ? 1 : 0);
    if (!c.called) continue;
    EXPECT_EQ(WriteScript::section, c.section);
    EXPECT_EQ(WriteScript::path, c.path);
    EXPECT_EQ(WriteScript::key, c.key_passed);
    EXPECT_EQ(WriteScript::value, c.value_passed);
  }
}

TEST(IniWriteBool, WritesTrueOrFalse) {
  Os table = nativeos();
  table.iniwrite = WriteScript::write;
  ScopedOs scoped(table);
  WriteScript::answer = 1;
  // Any nonzero flag, here 2, is written as "True".
  EXPECT_EQ(iniwritebool("f.ini", "Config", "QuietMode", 2), 1);
  EXPECT_EQ(WriteScript::value, "True");
  WriteScript::answer = 0;
  // The writer is still called with "False"; the 0 result comes only from its answer of 0.
  EXPECT_EQ(iniwritebool("f.ini", "Config", "QuietMode", 0), 0);
  EXPECT_EQ(WriteScript::value, "False");
}

}  // namespace
}  // namespace tavu
