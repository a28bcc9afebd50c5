// The decision tree of a run, with the network behind a scripted stand-in.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "frontend/runsettings.h"
#include "platform/os.h"
#include "support/argv.h"

namespace tavu {
namespace {

using test::Argv;

// What the scripted network saw and answers.
struct Script {
  int32_t addresult = 0;
  int32_t cancelresult = 0;
  std::string cancelok;  // letters whose cancel succeeds when cancelresult is not 0
  std::vector<std::string> adds;
  std::vector<std::string> cancels;
  std::vector<std::string> rows;  // log rows appended
};
Script* script = nullptr;

int32_t scriptedadd(const NetResource* res, const char* password, const char* user, uint32_t flags) {
  script->adds.push_back(std::string(res->localname) + "|" + res->remotename + "|" +
                         (user ? user : "(null)") + "|" + (password ? password : "(null)") + "|" +
                         std::to_string(flags));
  return script->addresult;
}

int32_t scriptedcancel(const char* name, uint32_t flags, int force) {
  script->cancels.push_back(std::string(name) + "|" + std::to_string(flags) + "|" + std::to_string(force));
  if (script->cancelresult && script->cancelok.find(name[0]) != std::string::npos) return 0;
  return script->cancelresult;
}

int32_t notconnected(const char*, char*, uint32_t*) { return kErrorNotConnected; }

bool captureappend(const char*, const char* data, size_t size) {
  script->rows.emplace_back(data, size);
  return true;
}

bool nofile(const char*) { return false; }

class Dispatch : public testing::Test {
 protected:
  void SetUp() override {
    script = &s;
    table = nativeos();
    table.addconnection = scriptedadd;
    table.cancelconnection = scriptedcancel;
    table.getconnection = notconnected;
    table.appendfile = captureappend;
    table.fileexists = nofile;
    scoped = std::make_unique<ScopedOs>(table);
  }
  void TearDown() override {
    scoped.reset();
    script = nullptr;
  }

  // Runs both passes and the dispatcher; returns the exit code.
  int32_t run(std::vector<std::string> args, int16_t quiet = 0, int16_t persistent = 0) {
    Argv a(args);
    RunSettings rs;
    rs.quiet = quiet;
    rs.persistent = persistent;
    strcopyn(rs.logpath, "log.csv", kPathMax);
    strcopyn(rs.inipath, "tavu.ini", kPathMax);
    strcopyn(rs.logonuser, "Me", kLogonUserMax);
    int32_t code = -1;
    testing::internal::CaptureStdout();
    if (scanargs(rs, a.argc(), a.argv(), &code) == PassResult::kContinue &&
        readswitches(rs, a.argc(), a.argv(), &code) == PassResult::kContinue)
      code = dispatch(rs, a.argc(), a.argv());
    out = testing::internal::GetCapturedStdout();
    return code;
  }

  // The columns of the one log row after its time stamp.
  std::string row() const {
    if (s.rows.size() != 1) return "rows: " + std::to_string(s.rows.size());
    const std::string& r = s.rows[0];
    size_t comma = r.find("\",");
    return comma == std::string::npos ? r : r.substr(comma + 2);
  }

  Script s;
  Os table{};
  std::unique_ptr<ScopedOs> scoped;
  std::string out;
};

const std::string kHint = ": use Tavu /? for help\n";
const std::string kNotRemembered = "New Tavu connections will not be remembered by Windows\n\n";
const std::string kHeader =
    "Status       Local  Remote Resource                  Network\n" + std::string(78, '-') + "\n";
const std::string kDashes12 = ",\"-\",\"-\",\"-\",\"-\",\"-\",\"-\",\"-\",\"-\",\"-\",\"-\",\"-\",\"-\"";

TEST_F(Dispatch, InvalidDriveLetters) {
  for (const char* drive : {"5:", "#", ""}) {
    s = Script{};
    EXPECT_EQ(run({drive, "\\\\s\\h"}, /*quiet=*/1), 1) << drive;
    EXPECT_EQ(out, "Syntax error: Only drives A to Z and * are valid" + kHint) << drive;
    EXPECT_EQ(row(), "\"0\",\"Error\",\"Invalid drive letter\"" + kDashes12 + "\r\n");
    EXPECT_TRUE(s.adds.empty());
  }
}

TEST_F(Dispatch, OnlyTheFirstCharacterOfTheDriveCounts) {
  for (const char* drive : {"e", "E:", "e:\\data", "elephant"}) {
    s = Script{};
    EXPECT_EQ(run({drive, "\\\\s\\h", "pw"}), 0);
    ASSERT_EQ(s.adds.size(), 1u);
    EXPECT_EQ(s.adds[0], "E:|\\\\s\\h|(null)|pw|1") << drive;
  }
}

TEST_F(Dispatch, LoneDriveShowsStatusWhateverElse) {
  for (auto args : {std::vector<std::string>{"e:"}, {"e:", "/d"}, {"e:", "/q"}}) {
    s = Script{};
    EXPECT_EQ(run(args), 0);
    EXPECT_EQ(out, kNotRemembered + kHeader + "Drive E: is not connected to a network\n");
    EXPECT_TRUE(s.cancels.empty());
    EXPECT_EQ(row(), "\"2250\",\"Success\",\"Drive status\"" + kDashes12 + "\r\n");
  }
}

TEST_F(Dispatch, StarAloneShowsTheWholeTable) {
  EXPECT_EQ(run({"*"}, 0, 1), 0);
  EXPECT_EQ(out, "New Tavu connections will be remembered by Windows\n\n" + kHeader);
  EXPECT_EQ(row(), "\"0\",\"Success\",\"Drive status\"" + kDashes12 + "\r\n");
}

TEST_F(Dispatch, PasswordLength) {
  EXPECT_EQ(run({"e:", "\\\\s\\h", std::string(128, 'p')}, 1), 1);
  EXPECT_EQ(out, "Syntax error: Password is too long" + kHint);
  EXPECT_TRUE(s.adds.empty());
  EXPECT_EQ(row(), "\"0\",\"Error\",\"Password too long\"" + kDashes12 + "\r\n");

  s = Script{};
  EXPECT_EQ(run({"e:", "\\\\s\\h", std::string(127, 'p')}), 0);
  ASSERT_EQ(s.adds.size(), 1u);
}

TEST_F(Dispatch, MissingPath) {
  EXPECT_EQ(run({"e:", ""}), 1);
  EXPECT_EQ(out, "Error: You must specify a path in the format \\\\server\\share\n");
  EXPECT_EQ(row(), "\"0\",\"Error\",\"Invalid UNC path\"" + kDashes12 + "\r\n");
}

TEST_F(Dispatch, ConnectToALetter) {
  EXPECT_EQ(run({"e:", "\\\\Srv\\h", "pw", "/user:Bob"}), 0);
  EXPECT_EQ(out, "Drive E: is now connected to \\\\Srv\\h\n\nThe command was completed successfully\n");
  EXPECT_EQ(s.adds, std::vector<std::string>{"E:|\\\\Srv\\h|bob|pw|1"});
  EXPECT_EQ(row(),
            "\"0\",\"Success\",\"Map\",\"E:\",\"\\\\Srv\\h\",\"bob\",\"Me\",\"-\",\"-\",\"-\",\"-\","
            "\"-\",\"-\",\"-\",\"-\"\r\n");
}

TEST_F(Dispatch, PasswordFromTheSwitchWhenNoThirdArgument) {
  EXPECT_EQ(run({"e:", "\\\\s\\h", "/pw=Sw"}), 0);
  EXPECT_EQ(s.adds, std::vector<std::string>{"E:|\\\\s\\h|(null)|Sw|1"});
}

TEST_F(Dispatch, NextFreeLetterInReverseWithoutRemembering) {
  EXPECT_EQ(run({"*", "\\\\s\\h", "/rev"}, 0, 0), 0);
  EXPECT_EQ(out, "Drive Z: is now connected to \\\\s\\h\n\nThe command was completed successfully\n");
  ASSERT_EQ(s.adds.size(), 1u);
  EXPECT_EQ(s.adds[0], "Z:|\\\\s\\h|(null)|(null)|0");
  EXPECT_NE(row().find("\"Map\",\"Z:\""), std::string::npos);
}

TEST_F(Dispatch, NoDriveConnectsWithoutALetter) {
  EXPECT_EQ(run({"e:", "\\\\s\\h", "/nodrive"}), 0);
  EXPECT_EQ(out, "Connected to resource \\\\s\\h\n\nThe command was completed successfully\n");
  EXPECT_EQ(s.adds, std::vector<std::string>{"|\\\\s\\h|(null)|(null)|1"});
  EXPECT_NE(row().find("\"Map\",\"E:\""), std::string::npos);
}

TEST_F(Dispatch, FailureReportsThreeLinesAndTheCode) {
  s.addresult = kErrorLogonFailure;
  EXPECT_EQ(run({"e:", "\\\\s\\h", "bad", "/user:bob"}), 1326);
  EXPECT_EQ(out,
            "Error: (1326) Logon failure: unknown user name or wrong password\n"
            "Check command-line arguments for for user \"bob\" : use Tavu /? for help\n \n");
  EXPECT_EQ(row(),
            "\"1326\",\"Failure\",\"Map\",\"E:\",\"\\\\s\\h\",\"bob\",\"Me\",\"-\",\"-\",\"-\",\"-\","
            "\"-\",\"-\",\"-\",\"-\"\r\n");

  s = Script{};
  s.addresult = kErrorBadNetpath;
  EXPECT_EQ(run({"e:", "\\\\s\\h"}), 53);
  EXPECT_EQ(out,
            "Error: (53) The given network path is not valid\n"
            "Check command-line arguments for (none supplied) : use Tavu /? for help\n \n");
}

TEST_F(Dispatch, QuietSilencesOutcomesButNotSyntaxErrors) {
  s.addresult = kErrorBadNetpath;
  EXPECT_EQ(run({"e:", "\\\\s\\h"}, 1), 53);
  EXPECT_EQ(out, "");
  s = Script{};
  EXPECT_EQ(run({"e:", "\\\\s\\h"}, 1), 0);
  EXPECT_EQ(out, "");
}

TEST_F(Dispatch, DisconnectOne) {
  EXPECT_EQ(run({"e:", "x", "/d"}, 0, 0), 0);
  EXPECT_EQ(out, "Drive E: was disconnected successfully\n");
  EXPECT_EQ(s.cancels, std::vector<std::string>{"E:|1|0"});
  EXPECT_EQ(row(), "\"0\",\"Success\",\"Unmap\",\"E:\"" + std::string(",\"-\"").substr(0) +
                       ",\"-\",\"-\",\"-\",\"-\",\"-\",\"-\",\"-\",\"-\",\"-\",\"-\"\r\n");

  s = Script{};
  s.cancelresult = kErrorNotConnected;
  EXPECT_EQ(run({"e:", "x", "/d", "/f"}, 0, 1), 2250);
  EXPECT_EQ(s.cancels, std::vector<std::string>{"E:|0|1"});
  EXPECT_EQ(out,
            "Error: (2250) You do not have a valid network connection\n"
            "Check command-line arguments for (none supplied) : use Tavu /? for help\n \n");
  EXPECT_EQ(row(),
            "\"2250\",\"Failure\",\"Unmap\",\"E:\",\"-\",\"-\",\"Me\",\"-\",\"-\",\"-\",\"-\",\"-\","
            "\"-\",\"-\",\"-\"\r\n");
}

TEST_F(Dispatch, DisconnectAllSucceedsEvenWithNothingConnected) {
  s.cancelresult = kErrorNotConnected;
  s.cancelok = "F";
  EXPECT_EQ(run({"*", "x", "/d"}), 0);
  EXPECT_EQ(out, "Drive F: was disconnected successfully\n");
  EXPECT_EQ(s.cancels.size(), 26u);
  EXPECT_NE(row().find("\"0\",\"Success\",\"Unmap\",\"*\""), std::string::npos);

  s = Script{};
  s.cancelresult = kErrorNotConnected;
  EXPECT_EQ(run({"*", "x", "/d"}), 0);
  EXPECT_EQ(out, "");
}

// '* x /D' hands the run's persistent and force settings to every letter.
TEST_F(Dispatch, DisconnectAllPassesPersistentAndForce) {
  const struct {
    std::vector<std::string> args;
    int16_t persistent;
    const char* call;  // name|profile flag|force of every call, after the letter
  } cases[] = {
      {{"*", "x", "/d"}, 1, ":|0|0"},
      {{"*", "x", "/d", "/f"}, 0, ":|1|1"},
      {{"*", "x", "/d", "/f"}, 1, ":|0|1"},
      {{"*", "x", "/d"}, 0, ":|1|0"},
  };
  for (const auto& c : cases) {
    s = Script{};
    s.cancelresult = kErrorNotConnected;
    EXPECT_EQ(run(c.args, 1, c.persistent), 0);
    ASSERT_EQ(s.cancels.size(), 26u);
    for (char letter = 'A'; letter <= 'Z'; ++letter)
      EXPECT_EQ(s.cancels[letter - 'A'], std::string(1, letter) + c.call) << c.persistent;
  }
}

TEST_F(Dispatch, LonePersistentSwitchReports) {
  EXPECT_EQ(run({"/persistent:no"}), 0);
  EXPECT_EQ(out, kNotRemembered + "The command completed successfully\n");
  EXPECT_EQ(row(), "\"0\",\"Success\",\"Persistent\"" + kDashes12 + "\r\n");

  s = Script{};
  EXPECT_EQ(run({"/persistent:no"}, 1), 0);
  EXPECT_EQ(out, "");
  EXPECT_TRUE(s.rows.empty());

  s = Script{};
  EXPECT_EQ(run({"/q"}), 0);
  EXPECT_EQ(out, "");
  EXPECT_TRUE(s.rows.empty());
}

TEST_F(Dispatch, DebugShowsTheCodeAfterTheOperation) {
  EXPECT_EQ(run({"e:", "\\\\s\\h", "/debug"}), 0);
  EXPECT_EQ(out,
            "DEBUG: Drive connect return errcode=0\n"
            "Drive E: is now connected to \\\\s\\h\n\nThe command was completed successfully\n");
}

TEST_F(Dispatch, NoLogRowWhenLoggingIsOff) {
  EXPECT_EQ(run({"5:", "/nolog"}), 1);
  EXPECT_TRUE(s.rows.empty());
}

TEST(NumText, DecimalDigits) {
  EXPECT_STREQ(numtext(0, 10), "0");
  EXPECT_STREQ(numtext(1326, 10), "1326");
  EXPECT_STREQ(numtext(-5, 10), "-5");
  EXPECT_STREQ(numtext(INT32_MIN, 10), "-2147483648");
  char* first = numtext(1, 10);
  EXPECT_EQ(first, numtext(2, 10)) << "one shared buffer";
}

TEST(ShowPersist, BothForms) {
  testing::internal::CaptureStdout();
  showpersist(1);
  showpersist(0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "New Tavu connections will be remembered by Windows\n\n" + kNotRemembered);
}

}  // namespace
}  // namespace tavu
