/*
 * Tests the two command-line passes and the settings store. scanargs reads the first-pass flags
 * and positional arguments into a RunSettings, readswitches reads the value switches and
 * modifiers, and savesettings writes three settings keys through the Os table. Each test builds
 * its argv with Argv and uses a fresh RunSettings, checking the returned PassResult, the fields
 * and any captured output. Most second-pass tests run scanargs first, as a run does. The
 * savesettings tests route iniwrite to recordini, which shares the file-level iniwrites and
 * iniresult.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frontend/runsettings.h"
#include "platform/os.h"
#include "support/argv.h"

namespace tavu {
namespace {

using test::Argv;

// One table row; the flag fields follow the order named in the comment above the table's
// initializers.
struct FirstPassCase {
  std::vector<std::string> args;
  int16_t quiet, persistent, logging, changed, info, debug;
  int nargs;
};

class FirstPass : public testing::TestWithParam<FirstPassCase> {};

// The rows show that the later of two opposite switches wins. /NOLOG then /LOG leaves logging 1,
// and /log then /nolog leaves 0. /P then /PERSISTENT:NO leaves persistent 0, and the reverse order
// leaves 1. /PERSISTENT:N still turns it on, while /PERSISTENTxno turns it off. /LOGMAX, /INFO and
// /debug set no changed flag.
TEST_P(FirstPass, SetsFlags) {
  const FirstPassCase& c = GetParam();
  Argv a(c.args);
  RunSettings rs;
  int32_t code = -1;
  // Every row must let the run continue; a stop fails the row before any field is checked.
  ASSERT_EQ(scanargs(rs, a.argc(), a.argv(), &code), PassResult::kContinue);
  EXPECT_EQ(rs.quiet, c.quiet);
  EXPECT_EQ(rs.persistent, c.persistent);
  EXPECT_EQ(rs.logging, c.logging);
  EXPECT_EQ(rs.changed, c.changed);
  EXPECT_EQ(rs.info, c.info);
  EXPECT_EQ(rs.debug, c.debug);
  EXPECT_EQ(rs.nargs, c.nargs);
}

// quiet, persistent, logging, changed, info, debug, nargs
INSTANTIATE_TEST_SUITE_P(
    Table, FirstPass,
    testing::Values(FirstPassCase{{}, 0, 0, 1, 0, 0, 0, 0},
                    FirstPassCase{{"-q", "x:"}, 1, 0, 1, 1, 0, 0, 1},
                    FirstPassCase{{"/Q", "/V"}, 0, 0, 1, 1, 0, 0, 0},
                    FirstPassCase{{"/NOLOG", "/LOG"}, 0, 0, 1, 1, 0, 0, 0},
                    FirstPassCase{{"/log", "/nolog"}, 0, 0, 0, 1, 0, 0, 0},
                    FirstPassCase{{"/PERSISTENT:no"}, 0, 0, 1, 1, 0, 0, 0},
                    FirstPassCase{{"/P", "/PERSISTENT:NO"}, 0, 0, 1, 1, 0, 0, 0},
                    FirstPassCase{{"/PERSISTENT:NO", "/P"}, 0, 1, 1, 1, 0, 0, 0},
                    FirstPassCase{{"/persistent:yes"}, 0, 1, 1, 1, 0, 0, 0},
                    FirstPassCase{{"/PERSISTENT:N"}, 0, 1, 1, 1, 0, 0, 0},
                    FirstPassCase{{"/PERSISTENTxno"}, 0, 0, 1, 1, 0, 0, 0},
                    FirstPassCase{{"/persistent"}, 0, 1, 1, 1, 0, 0, 0},
                    FirstPassCase{{"/LOGMAX=500"}, 0, 0, 1, 0, 0, 0, 0},
                    FirstPassCase{{"/INFO"}, 0, 0, 1, 0, 1, 0, 0},
                    FirstPassCase{{"/i"}, 0, 0, 1, 0, 1, 0, 0},
                    FirstPassCase{{"/debug"}, 0, 0, 1, 0, 0, 1, 0},
                    FirstPassCase{{"/debugx"}, 0, 0, 1, 0, 0, 0, 0},
                    FirstPassCase{{"//h", "/HELP", "/pq"}, 0, 0, 1, 0, 0, 0, 0},
                    FirstPassCase{{"", "a", "b", "c"}, 0, 0, 1, 0, 0, 0, 4},
                    FirstPassCase{{"x:", "-d"}, 0, 0, 1, 0, 0, 0, 1}));

// The dash forms are rewritten inside argv itself. The positionals, including the empty one, keep
// their command-line order.
TEST(FirstPassArgs, DashBecomesSlashInPlaceAndPositionalsKeepOrder) {
  Argv a{"-q", "e:", "-d", "\\\\s\\h", "", "four"};
  RunSettings rs;
  int32_t code = -1;
  ASSERT_EQ(scanargs(rs, a.argc(), a.argv(), &code), PassResult::kContinue);
  EXPECT_STREQ(a.argv()[1], "/q");
  EXPECT_STREQ(a.argv()[3], "/d");
  ASSERT_EQ(rs.nargs, 4);
  EXPECT_STREQ(rs.args[0], "e:");
  EXPECT_STREQ(rs.args[1], "\\\\s\\h");
  EXPECT_STREQ(rs.args[2], "");
  // rs.args holds pointers into argv, so argv must stay alive while rs.args is used.
  EXPECT_EQ(rs.args[0], a.argv()[2]) << "arguments are referred to, not copied";
}

TEST(FirstPassArgs, LogValueReplacesLogPath) {
  struct {
    const char* arg;
    const char* logpath;
  } cases[] = {{"/LOG", "keep"}, {"/LOG:", "keep"}, {"/LOG=c:\\logs\\a.csv", "c:\\logs\\a.csv"}};
  for (const auto& c : cases) {
    Argv a{c.arg};
    RunSettings rs;
    // With "keep" preset, /LOG and /LOG: leave the path as it is; only a value with text after it
    // replaces it.
    strcopyn(rs.logpath, "keep", kPathMax);
    int32_t code = -1;
    scanargs(rs, a.argc(), a.argv(), &code);
    EXPECT_STREQ(rs.logpath, c.logpath) << c.arg;
  }
}

// The fifth positional stops the pass at once: the message is printed and code becomes 1. The /q
// after it is never applied, so quiet stays 0.
TEST(FirstPassArgs, FifthPositionalStopsBeforeLaterSwitches) {
  Argv a{"a", "b", "c", "d", "e", "/q", "/?"};
  RunSettings rs;
  int32_t code = -1;
  testing::internal::CaptureStdout();
  EXPECT_EQ(scanargs(rs, a.argc(), a.argv(), &code), PassResult::kStop);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Too many parameters: use Tavu /? for help\n");
  EXPECT_EQ(code, 1);
  EXPECT_EQ(rs.quiet, 0);
}

// A help switch ends the first pass: what follows it is not read, so that
// neither a fifth argument nor a later switch counts.
TEST(FirstPassArgs, HelpSwitchesEndThePass) {
  // Each help form sits after /v and before /q, four positionals and an overlong /LOG value. Only
  // what comes before it counts: quiet, preset to 1, is cleared by /v, nargs stays 1 for "x:", and
  // nothing is printed.
  for (const char* sw : {"/?", "/h", "/H", "//Hxyz", "-?"}) {
    Argv a{"x:", "/v", sw, "/q", "a", "b", "c", "d", "/LOG=" + std::string(kPathMax + 1, 'l')};
    RunSettings rs;
    rs.quiet = 1;
    int32_t code = -1;
    testing::internal::CaptureStdout();
    EXPECT_EQ(scanargs(rs, a.argc(), a.argv(), &code), PassResult::kContinue) << sw;
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << sw;
    EXPECT_EQ(rs.help, 1) << sw;
    EXPECT_EQ(rs.quiet, 0) << sw << ": /v before it is read";
    EXPECT_EQ(rs.nargs, 1) << sw;
  }
  // Near misses of the help forms leave help at 0.
  for (const char* notsw : {"/??", "/HELP", "/hx", "?"}) {
    Argv a{notsw};
    RunSettings rs;
    int32_t code = -1;
    scanargs(rs, a.argc(), a.argv(), &code);
    EXPECT_EQ(rs.help, 0) << notsw;
  }
}

// The persistent-connections report is asked for by one /PERSISTENT switch
// and nothing else on the command line.
TEST(FirstPassArgs, LonePersistentSwitch) {
  struct {
    std::vector<std::string> args;
    int16_t lone;
  } cases[] = {
      {{"/PERSISTENT"}, 1},        {{"-persistent:no"}, 1}, {{"/PERSISTENTxyz"}, 1},
      {{"/persistent", "/q"}, 0},  {{"/p"}, 0},              {{"/persistent", "x:"}, 0},
      {{"", "/persistent"}, 0},    {{"/PERSIST"}, 0},        {{}, 0},
  };
  // lonepersistent is set only when the sole argument starts with the full word persistent, in
  // either case, after a slash or dash, with any suffix. /PERSIST and /p are too short, and an
  // added argument of any kind clears it.
  for (const auto& c : cases) {
    Argv a(c.args);
    RunSettings rs;
    int32_t code = -1;
    ASSERT_EQ(scanargs(rs, a.argc(), a.argv(), &code), PassResult::kContinue);
    EXPECT_EQ(rs.lonepersistent, c.lone) << (c.args.empty() ? "(none)" : c.args[0]);
  }
}

// The /USER value is lowercased, so Dom\Bob becomes dom\bob. /LOGMAX=10mb reads only the leading
// digits, giving 10. The /PW value keeps its case and space, and switchpw points at pwbuf.
TEST(SecondPass, ReadsValuesAndModifiers) {
  Argv a{"x:", "/CONFIG=x.ini", "/USER=Dom\\Bob", "/LOGMAX=10mb", "/PW=Se cret", "/d",
         "/NODRIVE", "/FORCE", "/REVERSE", "/SAVE"};
  RunSettings rs;
  int32_t code = -1;
  ASSERT_EQ(scanargs(rs, a.argc(), a.argv(), &code), PassResult::kContinue);
  ASSERT_EQ(readswitches(rs, a.argc(), a.argv(), &code), PassResult::kContinue);
  EXPECT_STREQ(rs.inipath, "x.ini");
  EXPECT_STREQ(rs.username, "dom\\bob");
  EXPECT_EQ(rs.logmax, 10);
  EXPECT_STREQ(rs.pwbuf, "Se cret");
  EXPECT_EQ(rs.switchpw, rs.pwbuf);
  EXPECT_EQ(rs.unmap, 1);
  EXPECT_EQ(rs.nodrive, 1);
  EXPECT_EQ(rs.force, 1);
  EXPECT_EQ(rs.reverse, 1);
  EXPECT_EQ(rs.savepw, 1);
}

TEST(SecondPass, RestoreAndWait) {
  struct {
    std::vector<std::string> args;
    int16_t restore;
    int32_t waitsecs;
  } cases[] = {
      {{"/RESTORE"}, 1, 0},
      {{"-restore", "/wait=30"}, 1, 30},
      {{"/RESTORED"}, 0, 0},
      {{"x:", "/WAIT:20"}, 0, 20},
      {{"x:", "/waitx5s"}, 0, 5},
      {{"x:", "/WAIT=-3"}, 0, 0},
      {{"x:", "/WAIT="}, 0, 0},
      {{"x:", "/WAIT"}, 0, 0},
  };
  // /RESTORE must match exactly. /WAIT reads a number after one separator of any kind: "/waitx5s"
  // gives 5, while negative, empty and missing values give 0. Neither switch marks the settings
  // changed.
  for (const auto& c : cases) {
    Argv a(c.args);
    RunSettings rs;
    int32_t code = -1;
    ASSERT_EQ(scanargs(rs, a.argc(), a.argv(), &code), PassResult::kContinue);
    ASSERT_EQ(readswitches(rs, a.argc(), a.argv(), &code), PassResult::kContinue);
    EXPECT_EQ(rs.restore, c.restore) << c.args.back();
    EXPECT_EQ(rs.waitsecs, c.waitsecs) << c.args.back();
    EXPECT_EQ(rs.changed, 0) << c.args.back();
  }
}

// Longer names such as /DEL, /SAVEPW and /NODRIVES set nothing. An empty /PW= leaves switchpw
// null, and an empty /CONFIG= keeps the preset ini path. "/userxbob" still sets the user to bob.
TEST(SecondPass, ExactSwitchesAndEmptyValues) {
  Argv a{"x:", "/DEL", "/SAVEPW", "/NODRIVES", "/PW=", "/USER=", "/CONFIG=", "/userxbob"};
  RunSettings rs;
  strcopyn(rs.inipath, "default.ini", kPathMax);
  int32_t code = -1;
  scanargs(rs, a.argc(), a.argv(), &code);
  ASSERT_EQ(readswitches(rs, a.argc(), a.argv(), &code), PassResult::kContinue);
  EXPECT_EQ(rs.unmap, 0);
  EXPECT_EQ(rs.savepw, 0);
  EXPECT_EQ(rs.nodrive, 0);
  EXPECT_STREQ(rs.pwbuf, "");
  EXPECT_EQ(rs.switchpw, nullptr);
  EXPECT_STREQ(rs.inipath, "default.ini");
  EXPECT_STREQ(rs.username, "bob");
}

TEST(SecondPass, LogmaxReadsLikeTheRuntime) {
  struct {
    const char* arg;
    int32_t value;
  } cases[] = {{"/LOGMAX=500", 500}, {"/logmax= 42x", 42}, {"/LOGMAX=-1", -1},
               {"/LOGMAX=abc", 0},   {"/LOGMAX=+7", 7},    {"/LOGMAX=", 1048576}};
  // readswitches runs here without scanargs. " 42x" gives 42, "+7" gives 7, "abc" gives 0, and an
  // empty value gives 1048576.
  for (const auto& c : cases) {
    Argv a{c.arg};
    RunSettings rs;
    int32_t code = -1;
    readswitches(rs, a.argc(), a.argv(), &code);
    EXPECT_EQ(rs.logmax, c.value) << c.arg;
  }
}

TEST(SecondPass, ValuesAreCutToTheirFields) {
  std::string longuser(300, 'U');
  std::string longpw(200, 'p');
  Argv a{"/USER=" + longuser, "/PW=" + longpw};
  RunSettings rs;
  int32_t code = -1;
  // The user name is cut to kNameMax characters and lowercased; the password is cut to
  // kPasswordMax characters with its case kept.
  readswitches(rs, a.argc(), a.argv(), &code);
  EXPECT_EQ(std::string(rs.username), std::string(kNameMax, 'u'));
  EXPECT_EQ(std::string(rs.pwbuf), std::string(kPasswordMax, 'p'));
}

// The bare /PW asks for the password later; of it and a /PW value the later
// one wins; the pass goes on either way.
TEST(SecondPass, BarePasswordSwitchAsksAndTheLaterFormWins) {
  struct {
    std::vector<std::string> args;
    int16_t askpw;
    const char* switchpw;  // null: none
  } cases[] = {
      {{"x:", "/PW", "/d"}, 1, nullptr},
      {{"x:", "/pw", "/d"}, 1, nullptr},
      {{"x:", "-pw", "/d"}, 1, nullptr},
      {{"x:", "/pw=First", "/pw", "/d"}, 1, nullptr},
      {{"x:", "/pw", "/pw=Last", "/d"}, 0, "Last"},
      {{"x:", "/pw", "/pw=", "/d"}, 1, nullptr},
  };
  // Cases: a bare /PW after a /PW value discards that value and clears pwbuf. A later /PW=Last
  // clears askpw and sets switchpw. A later empty /PW= leaves askpw set and switchpw null.
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    Argv a(c.args);
    RunSettings rs;
    int32_t code = -1;
    scanargs(rs, a.argc(), a.argv(), &code);
    testing::internal::CaptureStdout();
    EXPECT_EQ(readswitches(rs, a.argc(), a.argv(), &code), PassResult::kContinue);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(rs.askpw, c.askpw);
    if (c.switchpw) {
      EXPECT_STREQ(rs.switchpw, c.switchpw);
    } else {
      EXPECT_EQ(rs.switchpw, nullptr);
      EXPECT_STREQ(rs.pwbuf, "") << "a value given before is gone";
    }
    // unmap being 1 shows that the /d after the /PW forms was still read.
    EXPECT_EQ(rs.unmap, 1) << "switches after it are read";
  }
}

// savesettings writes three keys, in order, only after a settings switch.
std::vector<std::string> iniwrites;
// Returned by every recordini call. A test that sets it to 0 must put it back to 1, as the last
// line of the failure test does.
int iniresult = 1;
// Records each write as path|section|key=value, with a null value shown as (null).
int recordini(const char* section, const char* key, const char* value, const char* path) {
  iniwrites.push_back(std::string(path) + "|" + section + "|" + key + "=" + (value ? value : "(null)"));
  return iniresult;
}

TEST(SaveSettings, WritesThreeKeysWhenChanged) {
  // A copy of the native Os table with only iniwrite replaced; ScopedOs puts it in place for this
  // test's scope.
  Os scripted = nativeos();
  scripted.iniwrite = recordini;
  ScopedOs scoped(scripted);

  RunSettings rs;
  strcopyn(rs.inipath, "t.ini", kPathMax);
  iniwrites.clear();
  // changed is still 0, so nothing may be written.
  savesettings(rs);
  EXPECT_TRUE(iniwrites.empty());

  rs.changed = 1;
  rs.quiet = 1;
  rs.logging = 0;
  rs.persistent = 1;
  savesettings(rs);
  EXPECT_EQ(iniwrites, (std::vector<std::string>{"t.ini|Config|QuietMode=True",
                                                  "t.ini|Config|LogEvents=False",
                                                  "t.ini|Config|PersistentConnections=True"}));
}

// A full or read-only disk: the run says on standard error that the settings
// were not stored: an error when storing them was all it had to do (the
// dispatcher then fails the run), a warning beside an operation.
TEST(SaveSettings, AFailedWriteIsReportedOnStandardError) {
  Os scripted = nativeos();
  scripted.iniwrite = recordini;
  ScopedOs scoped(scripted);
  char drive[] = "x:";
  // With no positional, a failed write is an error; beside a drive argument it is a warning. In
  // both cases all three keys are attempted and notstored records the failure.
  for (int nargs : {0, 1}) {
    for (int result : {1, 0}) {
      SCOPED_TRACE(testing::Message() << "nargs " << nargs << " result " << result);
      RunSettings rs;
      strcopyn(rs.inipath, "t.ini", kPathMax);
      rs.changed = 1;
      rs.nargs = nargs;
      // args[0] is kept consistent with nargs, since the message depends on whether there is a
      // positional argument.
      rs.args[0] = nargs ? drive : nullptr;
      iniresult = result;
      iniwrites.clear();
      testing::internal::CaptureStdout();
      testing::internal::CaptureStderr();
      savesettings(rs);
      std::string err = testing::internal::GetCapturedStderr();
      EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
      EXPECT_EQ(iniwrites.size(), 3u);
      EXPECT_EQ(rs.notstored, result ? 0 : 1);
      if (result)
        EXPECT_EQ(err, "");
      else
        EXPECT_EQ(err, std::string(nargs ? "Warning" : "Error") +
                           ": the settings could not be written to t.ini\n");
    }
  }
  iniresult = 1;
}

}  // namespace
}  // namespace tavu
