// The decision tree of a run, with the network behind a scripted stand-in.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "frontend/ops.h"
#include "platform/os.h"
#include "support/argv.h"
#include "support/fakeos.h"
#include "support/texts.h"

namespace tavu {
namespace {

using test::Argv;

using test::AddCall;
using test::CancelCall;
using test::FakeOs;
using test::kStatusHeader;

class Dispatch : public testing::Test {
 protected:
  // Runs both passes and the dispatcher; returns the exit code.
  int32_t run(std::vector<std::string> args, int16_t quiet = 0, int16_t persistent = 0,
              const char* logon = "Me") {
    Argv a(args);
    RunSettings rs;
    rs.quiet = quiet;
    rs.persistent = persistent;
    strcopyn(rs.logpath, "log.csv", kPathMax);
    strcopyn(rs.inipath, "tavu.ini", kPathMax);
    strcopyn(rs.logonuser, logon, kLogonUserMax);
    int32_t code = -1;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    if (scanargs(rs, a.argc(), a.argv(), &code) == PassResult::kContinue &&
        readswitches(rs, a.argc(), a.argv(), &code) == PassResult::kContinue) {
      if (storesettings) savesettings(rs);
      code = dispatch(rs, chooseop(rs));
    }
    out = testing::internal::GetCapturedStdout();
    err = testing::internal::GetCapturedStderr();
    return code;
  }

  // The columns of the one log row after its time stamp.
  std::string row() const {
    if (fake.appended.size() != 1) return "rows: " + std::to_string(fake.appended.size());
    const std::string& r = fake.appended[0];
    size_t comma = r.find("\",");
    return comma == std::string::npos ? r : r.substr(comma + 2);
  }

  // Each connection request as "local|remote|user|password|flags".
  std::vector<std::string> adds() const { return fake.addlines(); }

  // Each disconnection as "name|flags|force".
  std::vector<std::string> cancels() const {
    std::vector<std::string> out;
    for (const CancelCall& c : fake.cancels)
      out.push_back(c.name + "|" + std::to_string(c.flags) + "|" + std::to_string(c.force));
    return out;
  }

  // Every connection request, or every disconnection, answers code.
  void addanswers(int32_t code) {
    fake.add = [code](const AddCall&) { return code; };
  }
  // The first connection requests answer first, in order; the later ones then.
  void addanswers(std::vector<int32_t> first, int32_t then) {
    fake.add = [first, then](const AddCall&) mutable {
      if (first.empty()) return then;
      int32_t code = first.front();
      first.erase(first.begin());
      return code;
    };
  }
  void cancelanswers(int32_t code) {
    fake.cancel = [code](const CancelCall&) { return code; };
  }

  // Keys typed once the prompt shows (none are typed ahead).
  void typed(const std::string& keys) {
    test::Press press;
    for (unsigned char c : keys) press.codes.push_back(c);
    fake.presses = {press};
  }

  // How many keys the run read.
  size_t keyreads() const {
    size_t n = 0;
    for (size_t at = fake.transcript.find("get:"); at != std::string::npos;
         at = fake.transcript.find("get:", at + 1))
      ++n;
    return n;
  }

  FakeOs fake;
  std::string out;
  std::string err;
  bool storesettings = false;  // run() writes the settings switches' values back
};

const std::string kHint = ": use Tavu /? for help\n";
const std::string kNotRemembered = "New Tavu connections will not be remembered by Windows\n\n";
const std::string kDashes12 = ",\"-\",\"-\",\"-\",\"-\",\"-\",\"-\",\"-\",\"-\",\"-\",\"-\",\"-\",\"-\"";

TEST_F(Dispatch, InvalidDriveLetters) {
  for (const char* drive : {"5:", "#", ""}) {
    fake.reset();
    EXPECT_EQ(run({drive, "\\\\s\\h"}, /*quiet=*/1), 1) << drive;
    EXPECT_EQ(out, "Syntax error: Only drives A to Z and * are valid" + kHint) << drive;
    EXPECT_EQ(row(), "\"0\",\"Error\",\"Invalid drive letter\"" + kDashes12 + "\r\n");
    EXPECT_TRUE(adds().empty());
  }
}

TEST_F(Dispatch, OnlyTheFirstCharacterOfTheDriveCounts) {
  for (const char* drive : {"e", "E:", "e:\\data", "elephant"}) {
    fake.reset();
    EXPECT_EQ(run({drive, "\\\\s\\h", "pw"}), 0);
    ASSERT_EQ(adds().size(), 1u);
    EXPECT_EQ(adds()[0], "E:|\\\\s\\h|(null)|pw|1") << drive;
  }
}

// One log row of the code, outcome and what, with the drive when given.
std::string rowof(const char* code, const char* outcome, const char* what, const char* drive = nullptr) {
  std::string r = std::string("\"") + code + "\",\"" + outcome + "\",\"" + what + "\"";
  int dashes = 12;
  if (drive) {
    r += std::string(",\"") + drive + "\"";
    --dashes;
  }
  for (int k = 0; k < dashes; ++k) r += ",\"-\"";
  return r + "\r\n";
}

// A drive argument alone shows status; with /D it disconnects, as the form
// with a second (unused) argument does.
TEST_F(Dispatch, StatusOrDisconnectByPositionalArgumentsAndD) {
  const std::string eoff = "Drive E: was disconnected successfully\n";
  const std::string foff = "Drive F: was disconnected successfully\n";
  struct {
    std::vector<std::string> args;
    std::string out;
    size_t cancels;
    std::string row;
  } cases[] = {
      {{"e:"}, kNotRemembered + kStatusHeader + "Drive E: is not connected to a network\n", 0,
       rowof("2250", "Success", "Drive status")},
      {{"e:", "/q"}, kNotRemembered + kStatusHeader + "Drive E: is not connected to a network\n", 0,
       rowof("2250", "Success", "Drive status")},
      {{"*"}, kNotRemembered + kStatusHeader, 0, rowof("0", "Success", "Drive status")},
      {{"e:", "/d"}, eoff, 1, rowof("0", "Success", "Unmap", "E:")},
      {{"-d", "e:"}, eoff, 1, rowof("0", "Success", "Unmap", "E:")},
      {{"e:", "x", "/d"}, eoff, 1, rowof("0", "Success", "Unmap", "E:")},
      {{"*", "/d"}, eoff + foff, 26, rowof("0", "Success", "Unmap", "*")},
      {{"*", "x", "/d"}, eoff + foff, 26, rowof("0", "Success", "Unmap", "*")},
      {{"*", "/d", "/q"}, "", 26, rowof("0", "Success", "Unmap", "*")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    fake.reset();
    fake.cancel = [](const CancelCall& c) {
      return c.name == "E:" || c.name == "F:" ? kErrorSuccess : kErrorNotConnected;
    };
    EXPECT_EQ(run(c.args), 0);
    EXPECT_EQ(out, c.out);
    EXPECT_EQ(cancels().size(), c.cancels);
    if (c.cancels == 1) {
      EXPECT_EQ(cancels()[0], "E:|1|0");
    }
    EXPECT_EQ(row(), c.row);
  }

  // A failed disconnect of a lone letter reports and returns the code.
  fake.reset();
  EXPECT_EQ(run({"g:", "/d"}), 2250);
  EXPECT_EQ(out,
            "Error: (2250) You do not have a valid network connection\n"
            "Check command-line arguments for (none supplied) : use Tavu /? for help\n \n");
  EXPECT_EQ(row(),
            "\"2250\",\"Failure\",\"Unmap\",\"G:\",\"-\",\"-\",\"Me\",\"-\",\"-\",\"-\",\"-\",\"-\","
            "\"-\",\"-\",\"-\"\r\n");
}

TEST_F(Dispatch, PasswordLength) {
  EXPECT_EQ(run({"e:", "\\\\s\\h", std::string(128, 'p')}, 1), 1);
  EXPECT_EQ(out, "Syntax error: Password is too long" + kHint);
  EXPECT_TRUE(adds().empty());
  EXPECT_EQ(row(), "\"0\",\"Error\",\"Password too long\"" + kDashes12 + "\r\n");

  fake.reset();
  EXPECT_EQ(run({"e:", "\\\\s\\h", std::string(127, 'p')}), 0);
  ASSERT_EQ(adds().size(), 1u);
}

TEST_F(Dispatch, MissingPath) {
  EXPECT_EQ(run({"e:", ""}), 1);
  EXPECT_EQ(out, "Error: You must specify a path in the format \\\\server\\share\n");
  EXPECT_EQ(row(), "\"0\",\"Error\",\"Invalid UNC path\"" + kDashes12 + "\r\n");
}

TEST_F(Dispatch, ConnectToALetter) {
  EXPECT_EQ(run({"e:", "\\\\Srv\\h", "pw", "/user:Bob"}), 0);
  EXPECT_EQ(out, "Drive E: is now connected to \\\\Srv\\h\n\nThe command was completed successfully\n");
  EXPECT_EQ(adds(), std::vector<std::string>{"E:|\\\\Srv\\h|bob|pw|1"});
  EXPECT_EQ(row(),
            "\"0\",\"Success\",\"Map\",\"E:\",\"\\\\Srv\\h\",\"bob\",\"Me\",\"-\",\"-\",\"-\",\"-\","
            "\"-\",\"-\",\"-\",\"-\"\r\n");
}

TEST_F(Dispatch, PasswordFromTheSwitchWhenNoThirdArgument) {
  EXPECT_EQ(run({"e:", "\\\\s\\h", "/pw=Sw"}), 0);
  EXPECT_EQ(adds(), std::vector<std::string>{"E:|\\\\s\\h|(null)|Sw|1"});
}

// The bare /PW asks for the password of a connection that has none on the
// command line; the prompt names the user (or the logged-on one) and server.
TEST_F(Dispatch, BarePasswordSwitchAsksWhenConnecting) {
  const std::string done = "Drive E: is now connected to \\\\Srv\\h\n\nThe command was completed successfully\n";
  struct {
    std::vector<std::string> args;
    std::string console;
    std::string add;
  } cases[] = {
      {{"e:", "\\\\Srv\\h", "/pw", "/user:Bob"}, "Password for bob@srv: \n", "E:|\\\\Srv\\h|bob|Typed|1"},
      {{"/pw", "e:", "\\\\Srv\\h"}, "Password for Me@srv: \n", "E:|\\\\Srv\\h|(null)|Typed|1"},
      {{"e:", "\\\\Srv\\h", "Given", "/pw"}, "", "E:|\\\\Srv\\h|(null)|Given|1"},
      {{"e:", "\\\\Srv\\h", "/pw", "/pw=Given"}, "", "E:|\\\\Srv\\h|(null)|Given|1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    fake.reset();
    typed("Typo\bed\r");
    EXPECT_EQ(run(c.args), 0);
    EXPECT_EQ(fake.written, c.console);
    EXPECT_EQ(adds(), std::vector<std::string>{c.add});
    EXPECT_EQ(out, done);
    ASSERT_EQ(fake.appended.size(), 1u);
    EXPECT_EQ(fake.appended[0].find("Typed"), std::string::npos) << fake.appended[0];
  }

  // /SAVE stores a typed password as any other.
  fake.reset();
  typed("Typed\r");
  EXPECT_EQ(run({"e:", "\\\\Srv\\h", "/pw", "/user:Bob", "/save"}), 0);
  ASSERT_EQ(fake.iniwrites.size(), 1u);
  EXPECT_EQ(fake.iniwrites[0].rfind("Access|bob@srv=", 0), 0u) << fake.iniwrites[0];
  EXPECT_EQ(fake.iniwrites[0].find("Typed"), std::string::npos);
}

// A prompt that gives no password ends the run with 1 before any
// connection; only a password too long is logged, as on the command line.
TEST_F(Dispatch, PromptWithoutAPasswordEndsTheRun) {
  struct {
    const char* name;
    bool haskeys;
    std::string keys;
    std::string out;
    size_t rows;
  } cases[] = {
      {"esc", true, "abc\x1b", "Password prompt cancelled\n", 0},
      {"ctrl-c", true, "abc\x03", "Password prompt cancelled\n", 0},
      {"too long", true, std::string(128, 'k') + "\r", "Syntax error: Password is too long" + kHint, 1},
      {"nothing to read", false, "", "Error: No terminal to ask for the password, and no password on standard input\n", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake.reset();
    fake.haskeys = c.haskeys;
    typed(c.keys);
    EXPECT_EQ(run({"e:", "\\\\s\\h", "/pw", "/user:bob", "/save"}, /*quiet=*/1), 1);
    EXPECT_EQ(out, c.out);
    EXPECT_TRUE(fake.adds.empty());
    EXPECT_TRUE(fake.iniwrites.empty());
    EXPECT_EQ(fake.appended.size(), c.rows);
    if (c.rows) {
      EXPECT_EQ(row(), rowof("0", "Error", "Password too long"));
    }
  }
}

TEST_F(Dispatch, RunsThatDoNotConnectAskNothing) {
  for (auto args : {std::vector<std::string>{"e:", "/pw"}, {"e:", "/pw", "/d"}, {"*", "/pw", "/d"},
                    {"e:", "x", "/pw", "/d"}, {"e:", "", "/pw"}, {"5:", "\\\\s\\h", "/pw"},
                    {"/pw", "/q"}}) {
    SCOPED_TRACE(testing::PrintToString(args));
    fake.reset();
    typed("Typed\r");
    run(args);
    EXPECT_EQ(keyreads(), 0u);
    EXPECT_EQ(fake.written, "");
    EXPECT_TRUE(fake.adds.empty());
  }
}

TEST_F(Dispatch, NextFreeLetterInReverseWithoutRemembering) {
  EXPECT_EQ(run({"*", "\\\\s\\h", "/rev"}, 0, 0), 0);
  EXPECT_EQ(out, "Drive Z: is now connected to \\\\s\\h\n\nThe command was completed successfully\n");
  ASSERT_EQ(adds().size(), 1u);
  EXPECT_EQ(adds()[0], "Z:|\\\\s\\h|(null)|(null)|0");
  EXPECT_NE(row().find("\"Map\",\"Z:\""), std::string::npos);
}

TEST_F(Dispatch, NoDriveConnectsWithoutALetter) {
  EXPECT_EQ(run({"e:", "\\\\s\\h", "/nodrive"}), 0);
  EXPECT_EQ(out, "Connected to resource \\\\s\\h\n\nThe command was completed successfully\n");
  EXPECT_EQ(adds(), std::vector<std::string>{"|\\\\s\\h|(null)|(null)|1"});
  EXPECT_NE(row().find("\"Map\",\"E:\""), std::string::npos);
}

// Where a letter is a folder of its own (POSIX), the report ends by naming
// the folder of the letter connected: the one given, or the one the walk
// to the next free letter found. A connection without a letter, a quiet
// run and a failed connect name none; nor does a letter without a folder
// (Windows: ConnectToALetter).
TEST_F(Dispatch, TheConnectedLettersFolderIsNamed) {
  const std::string done = "The command was completed successfully\n";
  struct {
    std::vector<std::string> args;
    int16_t quiet;
    int32_t code;
    std::string out;
  } cases[] = {
      {{"e:", "\\\\s\\h"}, 0, 0,
       "Drive E: is now connected to \\\\s\\h\n\n" + done + "Drive E: is the folder /u/drives/E\n"},
      {{"*", "\\\\s\\h"}, 0, 0,
       "Drive D: is now connected to \\\\s\\h\n\n" + done + "Drive D: is the folder /u/drives/D\n"},
      {{"e:", "\\\\s\\h", "/nodrive"}, 0, 0, "Connected to resource \\\\s\\h\n\n" + done},
      {{"e:", "\\\\s\\h"}, 1, 0, ""},
      {{"g:", "\\\\s\\h"}, 0, 53,
       "Error: (53) The given network path is not valid\n"
       "Check command-line arguments for (none supplied) : use Tavu /? for help\n \n"},
  };
  for (const auto& c : cases) {
    fake.reset();
    fake.folders = "/u/drives";
    // C: is taken; G: can't be reached.
    fake.add = [](const AddCall& call) {
      return call.local == "C:" ? 85 : call.local == "G:" ? 53 : 0;
    };
    EXPECT_EQ(run(c.args, c.quiet), c.code) << c.args[0];
    EXPECT_EQ(out, c.out) << c.args[0];
  }
}

TEST_F(Dispatch, FailureReportsThreeLinesAndTheCode) {
  addanswers(kErrorLogonFailure);
  EXPECT_EQ(run({"e:", "\\\\s\\h", "bad", "/user:bob"}), 1326);
  EXPECT_EQ(out,
            "Error: (1326) Logon failure: unknown user name or wrong password\n"
            "Check command-line arguments for for user \"bob\" : use Tavu /? for help\n \n");
  EXPECT_EQ(row(),
            "\"1326\",\"Failure\",\"Map\",\"E:\",\"\\\\s\\h\",\"bob\",\"Me\",\"-\",\"-\",\"-\",\"-\","
            "\"-\",\"-\",\"-\",\"-\"\r\n");

  fake.reset();
  addanswers(kErrorBadNetpath);
  EXPECT_EQ(run({"e:", "\\\\s\\h"}), 53);
  EXPECT_EQ(out,
            "Error: (53) The given network path is not valid\n"
            "Check command-line arguments for (none supplied) : use Tavu /? for help\n \n");
}

TEST_F(Dispatch, WaitRetriesWhileTheServerCannotBeReached) {
  // The server answers on the third try: the run looks like one connect.
  addanswers({kErrorBadNetpath, 1222}, kErrorSuccess);
  EXPECT_EQ(run({"e:", "\\\\s\\h", "pw", "/wait=20"}), 0);
  EXPECT_EQ(fake.adds.size(), 3u);
  EXPECT_EQ(out, "Drive E: is now connected to \\\\s\\h\n\nThe command was completed successfully\n");
  EXPECT_EQ(fake.appended.size(), 1u);

  // Never reachable: the normal failure once the time is up.
  fake.reset();
  addanswers(kErrorBadNetpath);
  EXPECT_EQ(run({"*", "\\\\s\\h", "/WAIT=2"}), 53);
  EXPECT_EQ(fake.slept, 2000u);
  EXPECT_GT(fake.adds.size(), 2u);
  EXPECT_EQ(out,
            "Error: (53) The given network path is not valid\n"
            "Check command-line arguments for (none supplied) : use Tavu /? for help\n \n");
  EXPECT_EQ(fake.appended.size(), 1u);

  // Another failure is final at once; without /WAIT nothing is retried.
  for (auto args : {std::vector<std::string>{"e:", "\\\\s\\h", "/wait=20"},
                    std::vector<std::string>{"e:", "\\\\s\\h"}}) {
    fake.reset();
    addanswers({args.size() == 3 ? kErrorLogonFailure : kErrorBadNetpath}, kErrorSuccess);
    EXPECT_NE(run(args), 0);
    EXPECT_EQ(fake.adds.size(), 1u);
    EXPECT_EQ(fake.slept, 0u);
  }
}

TEST_F(Dispatch, QuietSilencesOutcomesButNotSyntaxErrors) {
  addanswers(kErrorBadNetpath);
  EXPECT_EQ(run({"e:", "\\\\s\\h"}, 1), 53);
  EXPECT_EQ(out, "");
  fake.reset();
  EXPECT_EQ(run({"e:", "\\\\s\\h"}, 1), 0);
  EXPECT_EQ(out, "");
}

TEST_F(Dispatch, DisconnectOne) {
  cancelanswers(kErrorSuccess);
  EXPECT_EQ(run({"e:", "x", "/d"}, 0, 0), 0);
  EXPECT_EQ(out, "Drive E: was disconnected successfully\n");
  EXPECT_EQ(cancels(), std::vector<std::string>{"E:|1|0"});
  EXPECT_EQ(row(), "\"0\",\"Success\",\"Unmap\",\"E:\"" + std::string(",\"-\"").substr(0) +
                       ",\"-\",\"-\",\"-\",\"-\",\"-\",\"-\",\"-\",\"-\",\"-\",\"-\"\r\n");

  fake.reset();
  cancelanswers(kErrorNotConnected);
  EXPECT_EQ(run({"e:", "x", "/d", "/f"}, 0, 1), 2250);
  EXPECT_EQ(cancels(), std::vector<std::string>{"E:|0|1"});
  EXPECT_EQ(out,
            "Error: (2250) You do not have a valid network connection\n"
            "Check command-line arguments for (none supplied) : use Tavu /? for help\n \n");
  EXPECT_EQ(row(),
            "\"2250\",\"Failure\",\"Unmap\",\"E:\",\"-\",\"-\",\"Me\",\"-\",\"-\",\"-\",\"-\",\"-\","
            "\"-\",\"-\",\"-\"\r\n");
}

TEST_F(Dispatch, DisconnectAllSucceedsEvenWithNothingConnected) {
  fake.cancel = [](const CancelCall& c) { return c.name == "F:" ? 0 : kErrorNotConnected; };
  EXPECT_EQ(run({"*", "x", "/d"}), 0);
  EXPECT_EQ(out, "Drive F: was disconnected successfully\n");
  EXPECT_EQ(cancels().size(), 26u);
  EXPECT_NE(row().find("\"0\",\"Success\",\"Unmap\",\"*\""), std::string::npos);

  fake.reset();
  cancelanswers(kErrorNotConnected);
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
    fake.reset();
    EXPECT_EQ(run(c.args, 1, c.persistent), 0);
    ASSERT_EQ(cancels().size(), 26u);
    for (char letter = 'A'; letter <= 'Z'; ++letter)
      EXPECT_EQ(cancels()[letter - 'A'], std::string(1, letter) + c.call) << c.persistent;
  }
}

TEST_F(Dispatch, LonePersistentSwitchReports) {
  EXPECT_EQ(run({"/persistent:no"}), 0);
  EXPECT_EQ(out, kNotRemembered + "The command completed successfully\n");
  EXPECT_EQ(row(), "\"0\",\"Success\",\"Persistent\"" + kDashes12 + "\r\n");

  fake.reset();
  EXPECT_EQ(run({"/persistent:no"}, 1), 0);
  EXPECT_EQ(out, "");
  EXPECT_TRUE(fake.appended.empty());

  fake.reset();
  EXPECT_EQ(run({"/q"}), 0);
  EXPECT_EQ(out, "");
  EXPECT_TRUE(fake.appended.empty());
}

TEST_F(Dispatch, DebugShowsTheCodeAfterTheOperation) {
  EXPECT_EQ(run({"e:", "\\\\s\\h", "/debug"}), 0);
  EXPECT_EQ(out,
            "DEBUG: Drive connect return errcode=0\n"
            "Drive E: is now connected to \\\\s\\h\n\nThe command was completed successfully\n");
}

TEST_F(Dispatch, NoLogRowWhenLoggingIsOff) {
  EXPECT_EQ(run({"5:", "/nolog"}), 1);
  EXPECT_TRUE(fake.appended.empty());
}

// /SAVE stores the password scrambled with the logged-on user's name; with no
// name to be had it would be stored in the clear, so it is not stored. A
// store that fails is told too. The connection and its exit code stand.
TEST_F(Dispatch, SaveThatCannotBeDoneIsReportedOnStandardError) {
  const std::string kDone = "Drive E: is now connected to \\\\srv\\h\n\nThe command was completed successfully\n";
  struct Case {
    const char* name;
    const char* logon;
    int iniresult;
    size_t writes;
    std::string err;
  };
  const Case cases[] = {
      {"saved", "Me", 1, 1, ""},
      {"no logged-on user", "", 1, 0,
       "Warning: the password was not saved: the logged-on user's name can't be read\n"},
      {"write failed", "Me", 0, 1, "Warning: the password was not saved to tavu.ini\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake.reset();
    fake.iniwritefails = c.iniresult == 0;
    EXPECT_EQ(run({"e:", "\\\\srv\\h", "pw", "/user:bob", "/save"}, 0, 0, c.logon), 0);
    EXPECT_EQ(out, kDone);
    EXPECT_EQ(err, c.err);
    EXPECT_EQ(fake.iniwrites.size(), c.writes);
    EXPECT_EQ(row().rfind("\"0\",\"Success\",\"Map\",\"E:\"", 0), 0u) << row();
  }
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

// '* /d' tells what happened: each letter that could not be disconnected
// has its line, and the run ends with the first one's code; a busy drive
// kept at the question is no failure, one that stays busy when forced is.
// A store of connections that can't be used ends the walk at once, named on
// standard error.
TEST_F(Dispatch, DisconnectAllEndsWithTheFirstFailure) {
  const std::string table = "the connection table /t/connections can't be written";
  const struct {
    const char* what;
    std::map<char, int32_t> answers;  // the others: not connected
    std::string keys;                 // typed at the question
    std::vector<std::string> extra;   // more switches
    int32_t code;
    std::string out;
    std::string err;
    char last;  // the last letter asked
  } cases[] = {
      {"a failure, then a success", {{'E', 5}, {'F', 0}}, "", {}, 5,
       "Error: drive E: could not be disconnected: (5) Access denied to the network directory\n"
       "Drive F: was disconnected successfully\n",
       "", 'Z'},
      {"busy, kept at the question", {{'E', 2401}}, "n", {}, 0,
       "There are open files and/or incomplete directory searches connection E:\n"
       "Is it OK to continue disconnecting and force them closed? (Y/N) [N]:\n"
       "Error: drive E: is busy and cannot be disconnected\n",
       "", 'Z'},
      {"busy even when forced", {{'E', 2404}}, "", {"/f"}, 2404,
       "There are open files and/or incomplete directory searches connection E:\n"
       "Is it OK to continue disconnecting and force them closed? (Y/N) [N]:\n"
       "Error: drive E: is busy and cannot be disconnected\n",
       "", 'Z'},
      {"the table can't be written", {{'D', 0}, {'E', 1208}, {'F', 1208}}, "", {}, 1208,
       "Drive D: was disconnected successfully\n"
       "Error: drive E: could not be disconnected: (1208) An unknown error occurred on the "
       "network\n",
       "Error: " + table + "\n", 'E'},
      {"quiet: the code alone", {{'E', 5}}, "", {"/q"}, 5, "", "", 'Z'},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fake.reset();
    fake.troubles[1208] = table;
    auto answers = c.answers;
    fake.cancel = [answers](const CancelCall& call) {
      auto it = answers.find(call.name[0]);
      return it == answers.end() ? kErrorNotConnected : it->second;
    };
    if (!c.keys.empty()) typed(c.keys);
    std::vector<std::string> args{"*", "x", "/d"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    EXPECT_EQ(run(args), c.code);
    EXPECT_EQ(out, c.out);
    EXPECT_EQ(err, c.err);
    ASSERT_FALSE(fake.cancels.empty());
    EXPECT_EQ(fake.cancels.back().name[0], c.last);
    const std::string code = std::to_string(c.code);
    EXPECT_EQ(row().substr(0, row().find(",\"*\"")),
              "\"" + code + "\",\"" + (c.code ? "Failure" : "Success") + "\",\"Unmap\"");
  }
}

// A damaged or unwritable store of connections fails a connect or a
// disconnect of one letter with its code and is named on standard error.
TEST_F(Dispatch, TableTroubleIsNamedOnStandardError) {
  fake.troubles[1208] = "the connection table /t/connections can't be read";
  addanswers(1208);
  cancelanswers(1208);
  for (auto args : {std::vector<std::string>{"e:", "\\\\s\\h"}, {"*", "\\\\s\\h"},
                    {"e:", "x", "/d"}}) {
    fake.adds.clear();
    EXPECT_EQ(run(args), 1208) << args[0];
    EXPECT_EQ(err, "Error: the connection table /t/connections can't be read\n") << args[0];
    EXPECT_EQ(out.rfind("Error: (1208) An unknown error occurred on the network\n", 0), 0u) << out;
    EXPECT_LE(fake.adds.size(), 1u) << "the walk stops at once";
  }
}

// A listing whose store of connections can't be read says so once on
// standard error, names the first such query's file and ends with its code;
// a letter whose query failed so is not reported as unconnected.
TEST_F(Dispatch, StatusOfAStoreThatCantBeRead) {
  const struct {
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {{}, "Use Tavu /? for help\n" + kNotRemembered + kStatusHeader},
      {{"*"}, kNotRemembered + kStatusHeader},
      {{"f:"}, kNotRemembered + kStatusHeader},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.empty() ? "(none)" : c.args[0]);
    fake.reset();
    fake.drives['F'] = {1208, ""};
    fake.drives['G'] = {1205, ""};
    fake.troubles[1208] = "the connection table /t/connections can't be read";
    fake.troubles[1205] = "the connection table /t/remembered can't be read";
    EXPECT_EQ(run(c.args), 1208);
    EXPECT_EQ(out, c.out);
    EXPECT_EQ(err, "Error: the connection table /t/connections can't be read\n");
  }
  // The next listing starts afresh.
  fake.reset();
  EXPECT_EQ(run({"*"}), 0);
  EXPECT_EQ(err, "");
}

// /RESTORE reconnects every remembered letter: a drive or a path with it is a
// usage error, on both builds.
TEST_F(Dispatch, RestoreTakesNoDriveOrPath) {
  for (auto args : {std::vector<std::string>{"/restore", "x:"},
                    {"x:", "\\\\s\\h", "/RESTORE"}}) {
    fake.reset();
    EXPECT_EQ(run(args), 1);
    EXPECT_EQ(out, "Syntax error: /RESTORE takes no drive or path" + kHint);
    EXPECT_TRUE(fake.adds.empty());
    EXPECT_EQ(row(), "\"0\",\"Error\",\"Invalid argument\"" + kDashes12 + "\r\n");
  }
}

// A run whose whole job is to store a setting fails with 29 when the setting
// can't be written; beside an operation the operation's result stands.
TEST_F(Dispatch, SettingOnlyRunsFailWhenNothingIsStored) {
  storesettings = true;
  const struct {
    std::vector<std::string> args;
    int32_t code;
    const char* kind;
  } cases[] = {
      {{"/persistent:yes"}, 29, "Error"},
      {{"/q"}, 29, "Error"},
      {{"/nolog", "/v"}, 29, "Error"},
      {{"e:", "\\\\s\\h", "/p"}, 0, "Warning"},
      {{"e:", "/q"}, 0, "Warning"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0]);
    fake.reset();
    fake.iniwritefails = true;
    EXPECT_EQ(run(c.args), c.code);
    EXPECT_EQ(err, std::string(c.kind) + ": the settings could not be written to tavu.ini\n");
    if (c.code) {
      EXPECT_EQ(out, "");
    }
  }
  fake.reset();
  fake.iniwritefails = true;
  run({"/persistent:no"});
  EXPECT_EQ(row(), "\"29\",\"Failure\",\"Persistent\"" + std::string(kDashes12) + "\r\n");
  // Stored: success as before.
  fake.reset();
  EXPECT_EQ(run({"/persistent:no"}), 0);
  EXPECT_EQ(out, kNotRemembered + "The command completed successfully\n");
}

// A /LOG path longer than a path may be is refused, never cut to name some
// other file.
TEST_F(Dispatch, LogPathTooLongIsRefused) {
  const std::string path(kPathMax, 'l');
  EXPECT_EQ(run({"/log=" + path + "x", "e:", "\\\\s\\h"}), 1);
  EXPECT_EQ(out, "Syntax error: The log file path is longer than 260 characters" + kHint);
  EXPECT_TRUE(fake.adds.empty());
  EXPECT_TRUE(fake.appended.empty());
  EXPECT_EQ(run({"/log=" + path, "e:", "\\\\s\\h"}), 0) << "260 characters fit";
}

}  // namespace
}  // namespace tavu
