// Which operation a command line asks for, and when it runs.
#include "frontend/ops.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/os.h"
#include "support/argv.h"
#include "support/fakeos.h"

namespace tavu {
namespace {

using test::Argv;

TEST(ChooseOp, ByCommandLine) {
  const struct {
    std::vector<std::string> args;
    const char* op;
  } cases[] = {
      // Nothing to act on: the status of every drive.
      {{}, "status"},
      {{"/user=bob", "/pw=x"}, "status"},
      {{"/d"}, "status"},
      {{"/logmax=10"}, "status"},
      // Help wins over everything before or after it.
      {{"/?"}, "help"},
      {{"-h"}, "help"},
      {{"x:", "\\\\s\\h", "/i", "//Help"}, "help"},
      {{"/restore", "/?", "a", "b", "c", "d", "e"}, "help"},
      // The report alone; with /DEBUG the operation runs after it.
      {{"/i"}, "info"},
      {{"/INFO", "x:", "\\\\s\\h"}, "info"},
      {{"/i", "/debug", "x:"}, "status-letter"},
      // Settings: a lone /PERSISTENT reports; other settings runs store only.
      {{"/persistent:no"}, "persistent"},
      {{"-PERSISTENT"}, "persistent"},
      {{"/persistent", "/q"}, "settings"},
      {{"/p"}, "settings"},
      {{"/nolog"}, "settings"},
      {{"/debug"}, "settings"},
      {{"/i", "/debug"}, "settings"},
      {{"/persistent", "x:"}, "status-letter"},
      // /RESTORE, with a drive or path too (it refuses them).
      {{"/restore"}, "restore"},
      {{"/RESTORE", "/wait=5", "/debug"}, "restore"},
      {{"x:", "\\\\s\\h", "/restore"}, "restore"},
      // One drive argument: its status; the letter is checked later.
      {{"x:"}, "status-letter"},
      {{"5:"}, "status-letter"},
      {{""}, "status-letter"},
      {{"x:", "/nodrive"}, "status-letter"},
      {{"*"}, "status-star"},
      {{"*x"}, "status-star"},
      // /D disconnects, whatever else is given.
      {{"x:", "/d"}, "disconnect"},
      {{"x:", "\\\\s\\h", "pw", "/D"}, "disconnect"},
      {{"x:", "/d", "/nodrive"}, "disconnect"},
      {{"*", "/d"}, "disconnect-all"},
      {{"*", "x", "/d", "/f"}, "disconnect-all"},
      // A drive and a path (which may be missing) connect.
      {{"x:", "\\\\s\\h"}, "connect"},
      {{"x:", ""}, "connect"},
      {{"5:", "\\\\s\\h", "pw"}, "connect"},
      {{"*", "\\\\s\\h", "/rev"}, "connect-next"},
      {{"x:", "\\\\s\\h", "/nodrive"}, "connect-nodrive"},
      {{"*", "\\\\s\\h", "/NODRIVE"}, "connect-nodrive"},
  };
  for (const auto& c : cases) {
    Argv a(c.args);
    RunSettings rs;
    int32_t code = -1;
    std::string line;
    for (const std::string& arg : c.args) line += "[" + arg + "] ";
    ASSERT_EQ(scanargs(rs, a.argc(), a.argv(), &code), PassResult::kContinue) << line;
    ASSERT_EQ(readswitches(rs, a.argc(), a.argv(), &code), PassResult::kContinue) << line;
    EXPECT_STREQ(chooseop(rs).name, c.op) << line;
  }
}

// Help and the status of every drive come before the rest of the start-up:
// they neither store settings nor read who and where the run is. The
// drive operations have their arguments checked first.
TEST(ChooseOp, StageAndChecksOfEachOperation) {
  const struct {
    std::vector<std::string> args;
    const char* op;
    Stage stage;
    unsigned needs;
  } cases[] = {
      {{"/?"}, "help", Stage::kAfterArgs, 0},
      {{}, "status", Stage::kAfterArgs, 0},
      {{"/i"}, "info", Stage::kAfterSetup, 0},
      {{"/p"}, "settings", Stage::kAfterSetup, 0},
      {{"/persistent"}, "persistent", Stage::kAfterSetup, 0},
      {{"/restore"}, "restore", Stage::kAfterSetup, 0},
      {{"x:"}, "status-letter", Stage::kAfterSetup, kNeedsDrive},
      {{"*"}, "status-star", Stage::kAfterSetup, kNeedsDrive},
      {{"x:", "/d"}, "disconnect", Stage::kAfterSetup, kNeedsDrive | kNeedsPassword},
      {{"*", "/d"}, "disconnect-all", Stage::kAfterSetup, kNeedsDrive | kNeedsPassword},
      {{"x:", "p"}, "connect", Stage::kAfterSetup, kNeedsDrive | kNeedsPassword | kNeedsPath},
      {{"*", "p"}, "connect-next", Stage::kAfterSetup, kNeedsDrive | kNeedsPassword | kNeedsPath},
      {{"x:", "p", "/nodrive"},
       "connect-nodrive",
       Stage::kAfterSetup,
       kNeedsDrive | kNeedsPassword | kNeedsPath},
  };
  for (const auto& c : cases) {
    Argv a(c.args);
    RunSettings rs;
    int32_t code = -1;
    scanargs(rs, a.argc(), a.argv(), &code);
    readswitches(rs, a.argc(), a.argv(), &code);
    const Op& op = chooseop(rs);
    ASSERT_STREQ(op.name, c.op);
    EXPECT_EQ(op.stage, c.stage) << c.op;
    EXPECT_EQ(op.needs, c.needs) << c.op;
  }
}

// The help operation hands over to the pager, which ends the process; with
// no keyboard at all (a read reports that no key can come) it ends with 0.
// Nothing after the help switch is read: not even a switch the second pass
// would refuse.
int nokey() { return -1; }
int nowaiting() { return 1; }

void runtavu(const std::vector<std::string>& args) {
  Os quiet = nativeos();
  quiet.congetch = nokey;
  quiet.conkbhit = nowaiting;
  ScopedOs scoped(quiet);
  Argv a(args);
  std::exit(100 + tavumain(a.argc(), a.argv()));
}

TEST(TavuMainDeathTest, HelpEndsTheRunWhateverFollows) {
  const std::string longconfig = "/CONFIG=" + std::string(kPathMax + 1, 'c');
  for (const char* sw : {"/?", "/h", "/H", "//Hxyz", "-?"})
    EXPECT_EXIT(runtavu({"x:", sw, longconfig, "a", "b", "c", "d"}), testing::ExitedWithCode(0),
                "")
        << sw;
}

// The status of every drive goes by the first pass alone: a switch the
// second pass would refuse does not stop it.
TEST(TavuMain, StatusGoesByTheFirstPassAlone) {
  test::FakeOs fake;
  Argv a{"/CONFIG=" + std::string(kPathMax + 1, 'c'), "/user=bob"};
  testing::internal::CaptureStdout();
  EXPECT_EQ(tavumain(a.argc(), a.argv()), 0);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_TRUE(out.starts_with("Use Tavu /? for help\n")) << out;
  EXPECT_TRUE(out.ends_with("No active network connections found\n")) << out;
  EXPECT_EQ(fake.queried.size(), 26u);
}

}  // namespace
}  // namespace tavu
