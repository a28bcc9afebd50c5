// Network drive operations against a scripted connection provider.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "net/net.h"
#include "platform/os.h"
#include "support/fakeos.h"
#include "support/texts.h"

namespace tavu {
namespace {

using test::AddCall;
using test::CancelCall;
using test::FakeOs;
using test::kStatusHeader;

class Net : public testing::Test {
 protected:
  // Runs fn and returns what it printed on standard output.
  static std::string printed(const std::function<void()>& fn) {
    testing::internal::CaptureStdout();
    fn();
    return testing::internal::GetCapturedStdout();
  }

  FakeOs fake;
};

std::vector<std::string> letters(char from, char to) {
  std::vector<std::string> out;
  int step = from <= to ? 1 : -1;
  for (char c = from;; c = static_cast<char>(c + step)) {
    out.push_back(std::string(1, c) + ":");
    if (c == to) break;
  }
  return out;
}

// ------------------------------------------------------------- error texts

TEST(NetErrText, TextsAndPrefix) {
  struct Case {
    int32_t code;
    int16_t prefixed;
    const char* text;
  } cases[] = {
      {0, 0, "No error"},
      {0, 1, "Error: (0) No error"},
      {53, 1, "Error: (53) The given network path is not valid"},
      {1203, 0, "The server\\volume\\directory specified was not valid"},
      {2999, 0, "No more drive letters available (A-Z only)"},
      {2404, 1, "Error: (2404) The device is in use by an active process and cannot be disconnected"},
      {1, 1, "Error: (1) Unknown error"},
      {234, 0, "Unknown error"},
      {-5, 1, "Error: (-5) Unknown error"},
      {INT32_MIN, 1, "Error: (-2147483648) Unknown error"},
  };
  for (const Case& c : cases) EXPECT_STREQ(neterrtext(c.code, c.prefixed), c.text) << c.code;
}

// Every code with a text of its own, as the error report must print it; any
// other code is "Unknown error" (codes the program names without a text of
// their own among them).
TEST(NetErrText, EveryKnownCodesText) {
  struct Case {
    int32_t code;
    const char* text;
  } cases[] = {
      {0, "No error"},
      {5, "Access denied to the network directory"},
      {31, "General failure"},
      {52, "Duplicate resource name exists on the network"},
      {53, "The given network path is not valid"},
      {55, "The device specified does not exist on the network"},
      {66, "The drive letter or device name is not valid"},
      {67, "The server or volume name is invalid"},
      {85, "The local device name is already in use"},
      {86, "The password given was not valid"},
      {113, "No more search handles"},
      {170, "The network or server is too busy to respond - try later"},
      {1200, "The specified device name is invalid"},
      {1201, "The device is not currently connected but it is a remembered connection"},
      {1202, "The drive is already assigned to another resource"},
      {1203, "The server\\volume\\directory specified was not valid"},
      {1204, "No given network provider responded to the request"},
      {1205, "Cannot open user profile"},
      {1206, "The username or password may be invalid"},
      {1207, "Cannot enumerate a non-container"},
      {1208, "An unknown error occurred on the network"},
      {1209, "The format of the specified group name is invalid"},
      {1210, "The format of the specified computer name is invalid"},
      {1211, "The format of the specified event name is invalid"},
      {1212, "The format of the specified domain name is invalid"},
      {1213, "The format of the specified service name is invalid"},
      {1214, "The format of the specified network name is invalid"},
      {1215, "The format of the specified share name is invalid"},
      {1216, "The format of the specified password is invalid"},
      {1217, "The format of the specified message name is invalid"},
      {1218, "The format of the specified message destination is invalid"},
      {1219, "You are already connected to the resource as another username"},
      {1220, "Too many LAN Manager sessions exist"},
      {1221, "The workgroup or domain name is already in use"},
      {1222, "There is no network present!"},
      {1244, "The user has not been authenticated"},
      {1317, "The username given does not exist on the server"},
      {1326, "Logon failure: unknown user name or wrong password"},
      {1909, "The referenced account is currently locked out"},
      {2202, "The specified username is invalid"},
      {2250, "You do not have a valid network connection"},
      {2401, "This network connection has files open or requests pending"},
      {2404, "The device is in use by an active process and cannot be disconnected"},
      {2999, "No more drive letters available (A-Z only)"},
      {234, "Unknown error"},
      {1231, "Unknown error"},
      {1232, "Unknown error"},
      {1331, "Unknown error"},
  };
  for (const Case& c : cases) EXPECT_STREQ(neterrtext(c.code, 0), c.text) << c.code;
}

TEST(NetErrText, OneSharedBuffer) {
  char* first = neterrtext(85, 1);
  char* second = neterrtext(86, 0);
  EXPECT_EQ(first, second);
  EXPECT_STREQ(first, "The password given was not valid");
}

TEST(NetErrText, FortyFourKnownCodesAllWithinTheBuffer) {
  int known = 0;
  for (int32_t code = -100; code <= 5000; ++code) {
    const char* text = neterrtext(code, 1);
    EXPECT_LE(std::strlen(text), 256u);
    if (!std::strstr(text, ") Unknown error")) ++known;
  }
  EXPECT_EQ(known, 44);
}

// ------------------------------------------------------------ status table

TEST_F(Net, ShowAllWithoutDrivesIsTheHeaderAlone) {
  int32_t count = -1;
  EXPECT_EQ(printed([&] { count = showall(); }), kStatusHeader);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(fake.queried, letters('A', 'Z'));
  for (uint32_t n : fake.capacities) EXPECT_EQ(n, 260u);
}

TEST_F(Net, ShowAllListsConnectedAndRememberedDrives) {
  fake.drives['E'] = {kErrorSuccess, "\\\\srv\\data"};
  fake.drives['G'] = {kErrorConnectionUnavail, "\\\\old\\share"};
  fake.drives['H'] = {kErrorAccessDenied, "\\\\never\\shown"};
  int32_t count = -1;
  std::string out = printed([&] { count = showall(); });
  EXPECT_EQ(out, kStatusHeader +
                     "OK           E:     \\\\srv\\data                       Microsoft Windows Network\n"
                     "Unavailable  G:     \\\\old\\share                      Microsoft Windows Network\n");
  EXPECT_EQ(count, 2);
}

TEST_F(Net, LongRemoteNameTakesASecondQuery) {
  std::string remote = "\\\\server\\" + std::string(300, 's');
  fake.drives['F'] = {kErrorSuccess, remote};
  int32_t rc = -1;
  std::string out = printed([&] { rc = showdrive("f:", 1); });
  EXPECT_EQ(rc, kErrorSuccess);
  EXPECT_EQ(out, "OK           f:     " + remote + " Microsoft Windows Network\n");
  EXPECT_EQ(fake.queried, (std::vector<std::string>{"F:", "F:"}));
  EXPECT_EQ(fake.capacities,
            (std::vector<uint32_t>{260, static_cast<uint32_t>(remote.size() + 1)}));
}

TEST_F(Net, RemoteNameOfExactlyTheFirstCapacityNeedsTheSecondQuery) {
  std::string remote(260, 'r');  // 261 characters with the terminator
  fake.drives['K'] = {kErrorConnectionUnavail, remote};
  int32_t rc = 0;
  EXPECT_STREQ(drivetarget("K:", &rc), remote.c_str());
  EXPECT_EQ(rc, kErrorConnectionUnavail);
  EXPECT_EQ(fake.capacities, (std::vector<uint32_t>{260, 261}));
}

TEST_F(Net, RemoteNameLongerThan32PushesTheProviderRight) {
  std::string remote = "\\\\fileserver.example\\departments1";  // 33 characters
  ASSERT_EQ(remote.size(), 33u);
  fake.drives['X'] = {kErrorSuccess, remote};
  EXPECT_EQ(printed([] { showdrive("X:", 0); }),
            "OK           X:     " + remote + " Microsoft Windows Network\n");
}

TEST_F(Net, RejectedDriveTextsPrintNothing) {
  const char* texts[] = {nullptr, "", "e", "e:\\", "ee:", "5:", ":e", "e:x", "@:", "[:"};
  for (const char* text : texts) {
    for (int16_t verbose : {0, 1}) {
      int32_t rc = 0;
      EXPECT_EQ(printed([&] { rc = showdrive(text, verbose); }), "") << (text ? text : "(null)");
      EXPECT_EQ(rc, kErrorBadDevice);
    }
  }
  EXPECT_TRUE(fake.queried.empty());
}

TEST_F(Net, NotConnectedLineOnlyWhenVerbose) {
  int32_t rc = 0;
  EXPECT_EQ(printed([&] { rc = showdrive("h:", 1); }), "Drive h: is not connected to a network\n");
  EXPECT_EQ(rc, kErrorNotConnected);
  EXPECT_EQ(printed([&] { rc = showdrive("h:", 0); }), "");
  EXPECT_EQ(rc, kErrorNotConnected);
}

TEST_F(Net, DriveTargetUsesOnlyTheFirstCharacter) {
  fake.drives['Q'] = {kErrorSuccess, "\\\\q\\s"};
  int32_t rc = -1;
  EXPECT_STREQ(drivetarget("quit", &rc), "\\\\q\\s");
  EXPECT_EQ(rc, 0);
  rc = 77;
  EXPECT_EQ(drivetarget("1:", &rc), nullptr);  // no query, code untouched
  EXPECT_EQ(drivetarget(nullptr, &rc), nullptr);
  EXPECT_EQ(rc, 77);
  EXPECT_EQ(drivetarget("r:", &rc), nullptr);
  EXPECT_EQ(rc, kErrorNotConnected);
  EXPECT_EQ(fake.queried, (std::vector<std::string>{"Q:", "R:"}));
}

TEST(IsDriveSpec, Texts) {
  EXPECT_EQ(isdrivespec("a:"), 1);
  EXPECT_EQ(isdrivespec("Z:"), 1);
  for (const char* text : {(const char*)nullptr, "", "a", "a:\\", "1:", "ab", "a;"})
    EXPECT_EQ(isdrivespec(text), 0) << (text ? text : "(null)");
}

// ---------------------------------------------------------------- mapping

// The folder a connect hands back is the connected letter's, and a connect
// that fails leaves none (not the one of an earlier run of the caller).
TEST_F(Net, TheFolderIsTheConnectedLettersOrNone) {
  fake.folders = "/u/drives";
  fake.add = [](const AddCall& call) { return call.local <= "D:" ? 85 : 0; };
  int32_t rc = -1;
  char folder[kFolderMax] = "stale";
  printed([&] { mapnextfree("\\\\srv\\share", nullptr, nullptr, &rc, 0, 0, folder, sizeof folder); });
  EXPECT_EQ(rc, 0);
  EXPECT_STREQ(folder, "/u/drives/E");
  EXPECT_EQ(mapdrive("\\\\srv\\share", nullptr, nullptr, "C:", &rc, 0, folder, sizeof folder), 0);
  EXPECT_EQ(rc, 85);
  EXPECT_STREQ(folder, "");
  std::strcpy(folder, "stale");
  EXPECT_EQ(mapdrive("\\\\srv\\share", nullptr, nullptr, "F:", &rc, 0, folder, sizeof folder), 1);
  EXPECT_STREQ(folder, "/u/drives/F");
  std::strcpy(folder, "stale");
  printed([&] { mapnextfree("\\\\srv\\share", nullptr, nullptr, &rc, 0, 1, folder, sizeof folder); });
  EXPECT_STREQ(folder, "/u/drives/Z");
  fake.add = [](const AddCall&) { return kErrorBadNetpath; };
  printed([&] { mapnextfree("\\\\srv\\share", nullptr, nullptr, &rc, 0, 0, folder, sizeof folder); });
  EXPECT_STREQ(folder, "");
}

TEST_F(Net, NextFreeSkipsBusyLettersAndFillsTheRequest) {
  fake.add = [](const AddCall& call) { return call.local == "E:" ? 0 : kErrorAlreadyAssigned; };
  int32_t rc = -1;
  char* letter = nullptr;
  std::string out = printed(
      [&] { letter = mapnextfree("\\\\srv\\share", "", "secret", &rc, 1, 0); });
  ASSERT_NE(letter, nullptr);
  EXPECT_STREQ(letter, "E:");
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(out, "");
  EXPECT_EQ(fake.addedlocals(), letters('C', 'E'));
  const AddCall& c = fake.adds.back();
  EXPECT_EQ(c.res.scope, 2u);
  EXPECT_EQ(c.res.type, 1u);
  EXPECT_EQ(c.res.displaytype, 3u);
  EXPECT_EQ(c.res.usage, 1u);
  EXPECT_EQ(c.res.comment, nullptr);
  EXPECT_EQ(c.res.provider, nullptr);
  EXPECT_EQ(c.remote, "\\\\srv\\share");
  EXPECT_EQ(c.user, std::nullopt);  // empty user name: the logged-on user
  EXPECT_EQ(c.password, "secret");
  EXPECT_EQ(c.flags, kConnectUpdateProfile);
}

TEST_F(Net, NextFreeInReverseStartsAtZ) {
  fake.add = [](const AddCall& call) { return call.local == "X:" ? 0 : kErrorDupName; };
  int32_t rc = -1;
  char* letter = mapnextfree("\\\\srv\\share", "bob", nullptr, &rc, 0, 1);
  ASSERT_NE(letter, nullptr);
  EXPECT_STREQ(letter, "X:");
  EXPECT_EQ(fake.addedlocals(), letters('Z', 'X'));
  EXPECT_EQ(fake.adds[0].user, "bob");
  EXPECT_EQ(fake.adds[0].password, std::nullopt);
  EXPECT_EQ(fake.adds[0].flags, 0u);
}

TEST_F(Net, EveryStopCodeEndsTheWalkAtOnce) {
  // The server, the path and the credentials; then the local system: the
  // store of connections (1205, 1208) and the network or FUSE (1222).
  for (int32_t stop : {53, 86, 1219, 1326, 1909, 1205, 1208, 1222}) {
    for (int16_t reverse : {0, 1}) {
      fake.adds.clear();
      // The first letter is only busy; the second answers the stop code.
      const std::string second = reverse ? "Y:" : "D:";
      fake.add = [&](const AddCall& call) {
        return call.local == second ? stop : kErrorAlreadyAssigned;
      };
      int32_t rc = -1;
      char* letter = nullptr;
      std::string out =
          printed([&] { letter = mapnextfree("\\\\srv\\share", "bob", "pw", &rc, 0, reverse); });
      EXPECT_EQ(letter, nullptr);
      EXPECT_EQ(rc, stop);
      EXPECT_EQ(fake.adds.size(), 2u) << stop;
      EXPECT_EQ(out, stop == 1909 ? "* User lockout *\n" : "") << stop;
    }
  }
}

TEST_F(Net, MissingShareOnEveryLetterEndsWith2999) {
  for (int16_t reverse : {0, 1}) {
    fake.adds.clear();
    fake.add = [](const AddCall&) { return kErrorBadNetName; };
    int32_t rc = -1;
    EXPECT_EQ(mapnextfree("\\\\srv\\nothere", nullptr, nullptr, &rc, 0, reverse), nullptr);
    EXPECT_EQ(rc, kErrorNoMoreLetters);
    // Never A: or B:.
    EXPECT_EQ(fake.addedlocals(), reverse ? letters('Z', 'C') : letters('C', 'Z'));
  }
}

TEST_F(Net, DuplicateNameCountsOnlyOnTheLastLetter) {
  int32_t rc = -1;
  fake.add = [](const AddCall& call) { return call.local == "Z:" ? kErrorDupName : 85; };
  EXPECT_EQ(mapnextfree("\\\\srv\\s", nullptr, nullptr, &rc, 0, 0), nullptr);
  EXPECT_EQ(rc, kErrorDupName);

  fake.add = [](const AddCall& call) { return call.local == "C:" ? kErrorDupName : 85; };
  EXPECT_EQ(mapnextfree("\\\\srv\\s", nullptr, nullptr, &rc, 0, 0), nullptr);
  EXPECT_EQ(rc, kErrorNoMoreLetters);
}

TEST_F(Net, NoPathNoCallAndTheCodeIsLeftAlone) {
  int32_t rc = 42;
  EXPECT_EQ(mapnextfree(nullptr, nullptr, nullptr, &rc, 1, 0), nullptr);
  EXPECT_EQ(mapnextfree("", nullptr, nullptr, &rc, 1, 0), nullptr);
  EXPECT_EQ(mapdrive(nullptr, nullptr, nullptr, "E:", &rc, 1), 0);
  EXPECT_EQ(mapdrive("", nullptr, nullptr, "E:", &rc, 1), 0);
  EXPECT_EQ(rc, 42);
  EXPECT_TRUE(fake.adds.empty());
}

TEST_F(Net, PathIsCutAt260Characters) {
  std::string path = "\\\\srv\\" + std::string(400, 'p');
  int32_t rc = -1;
  mapdrive(path.c_str(), nullptr, nullptr, "E:", &rc, 1);
  mapnextfree(path.c_str(), nullptr, nullptr, &rc, 1, 0);
  ASSERT_EQ(fake.adds.size(), 2u);
  for (const AddCall& c : fake.adds) EXPECT_EQ(c.remote, path.substr(0, 260));
}

TEST_F(Net, MapDriveMakesOneAttemptWithTheDriveAsTyped) {
  struct Case {
    const char* drive;
    int16_t persistent;
    int32_t answer;
    const char* local;
  } cases[] = {
      {"e", 1, 0, "e:"},       {"E:", 0, 0, "E:"}, {"elephant", 1, 85, "e:"},
      {nullptr, 1, 0, ""},     {"", 1, 1909, ""},
  };
  for (const Case& c : cases) {
    fake.adds.clear();
    fake.add = [&](const AddCall&) { return c.answer; };
    int32_t rc = -1;
    int16_t made = 9;
    std::string out =
        printed([&] { made = mapdrive("\\\\srv\\share", "bob", "pw", c.drive, &rc, c.persistent); });
    EXPECT_EQ(out, "");  // no lockout notice on this path
    EXPECT_EQ(rc, c.answer);
    EXPECT_EQ(made, c.answer == 0 ? 1 : 0);
    ASSERT_EQ(fake.adds.size(), 1u);
    EXPECT_EQ(fake.adds[0].local, c.local);
    EXPECT_EQ(fake.adds[0].user, "bob");
    EXPECT_EQ(fake.adds[0].flags, c.persistent ? kConnectUpdateProfile : 0u);
  }
}

TEST(UncServer, ServerName) {
  struct Case {
    const char* unc;
    const char* server;
  } cases[] = {
      {"\\\\srv\\share\\dir", "srv"}, {"\\srv\\share", "srv"}, {"srv\\share", "srv"},
      {"\\\\SrV", "SrV"},             {"\\\\\\srv\\x", "srv"},
  };
  for (const Case& c : cases) {
    char buf[257] = "unchanged";
    EXPECT_EQ(uncserver(c.unc, buf), 1);
    EXPECT_STREQ(buf, c.server) << c.unc;
  }
  char buf[257] = "unchanged";
  EXPECT_EQ(uncserver("\\\\\\", buf), 1);
  EXPECT_STREQ(buf, "unchanged");
  EXPECT_EQ(uncserver("", buf), 0);
  EXPECT_EQ(uncserver(nullptr, buf), 0);
  EXPECT_STREQ(buf, "unchanged");

  std::string longname(300, 'n');
  EXPECT_EQ(uncserver(("\\\\" + longname + "\\share").c_str(), buf), 1);
  EXPECT_EQ(std::string(buf), longname.substr(0, 256));
  EXPECT_EQ(uncserver(("\\\\" + longname).c_str(), buf), 1);
  EXPECT_EQ(std::string(buf), longname.substr(0, 256));
}

// ----------------------------------------------------------- disconnecting

const std::string kQuestion =
    "There are open files and/or incomplete directory searches connection E:\n"
    "Is it OK to continue disconnecting and force them closed? (Y/N) [N]:\n";

TEST_F(Net, UnmapPassesTheInverseOfPersistentAndTheForceFlag) {
  fake.cancel = [](const CancelCall&) { return 0; };
  EXPECT_EQ(unmapdrive(" \t e:\\data", 1, 0), 0);
  EXPECT_EQ(unmapdrive("F:", 0, 1), 0);
  ASSERT_EQ(fake.cancels.size(), 2u);
  EXPECT_EQ(fake.cancels[0].name, "e:");
  EXPECT_EQ(fake.cancels[0].flags, 0u);
  EXPECT_EQ(fake.cancels[0].force, 0);
  EXPECT_EQ(fake.cancels[1].name, "F:");
  EXPECT_EQ(fake.cancels[1].flags, kConnectUpdateProfile);
  EXPECT_NE(fake.cancels[1].force, 0);
}

TEST_F(Net, UnmapWithoutDriveText) {
  EXPECT_EQ(unmapdrive(nullptr, 0, 0), kErrorBadDevice);
  EXPECT_EQ(unmapdrive("", 0, 0), kErrorBadDevice);
  EXPECT_TRUE(fake.cancels.empty());
  EXPECT_EQ(unmapdrive(" \t", 0, 0), kErrorNotConnected);  // reaches the platform as ""
  ASSERT_EQ(fake.cancels.size(), 1u);
  EXPECT_EQ(fake.cancels[0].name, "");
}

TEST_F(Net, BusyDriveAsksAndOnlyYesForces) {
  struct Case {
    int key;
    int32_t busy;
    bool forced;
  } cases[] = {
      {'Y', kErrorOpenFiles, true}, {'y', kErrorDeviceInUse, true}, {'n', kErrorOpenFiles, false},
      {'N', kErrorOpenFiles, false}, {'\r', kErrorDeviceInUse, false}, {27, kErrorOpenFiles, false},
      {'x', kErrorOpenFiles, false}, {0, kErrorOpenFiles, false},
  };
  for (const Case& c : cases) {
    fake.cancels.clear();
    fake.presses = {{{c.key}}};
    fake.cancel = [&](const CancelCall& call) { return call.force ? 0 : c.busy; };
    int32_t rc = -1;
    std::string out = printed([&] { rc = unmapdrive("E:", 0, 0); });
    EXPECT_EQ(out, kQuestion) << c.key;
    EXPECT_EQ(rc, c.forced ? 0 : c.busy) << c.key;
    ASSERT_EQ(fake.cancels.size(), c.forced ? 2u : 1u) << c.key;
    if (c.forced) {
      EXPECT_EQ(fake.cancels[1].name, "E:");
      EXPECT_EQ(fake.cancels[1].flags, kConnectUpdateProfile);
      EXPECT_NE(fake.cancels[1].force, 0);
    }
  }
}

TEST_F(Net, KeysTypedBeforeTheQuestionDoNotAnswerIt) {
  fake.waiting = {'y', 'Y'};
  fake.presses = {{{'n'}}};
  fake.cancel = [](const CancelCall& call) { return call.force ? 0 : kErrorOpenFiles; };
  int32_t rc = -1;
  printed([&] { rc = unmapdrive("E:", 0, 0); });
  EXPECT_EQ(rc, kErrorOpenFiles);
  EXPECT_EQ(fake.cancels.size(), 1u);
}

TEST_F(Net, ForcedFirstCallAsksOnlyWhenStillBusy) {
  fake.cancel = [](const CancelCall&) { return 0; };
  EXPECT_EQ(printed([] { EXPECT_EQ(unmapdrive("E:", 0, 1), 0); }), "");

  fake.cancels.clear();
  fake.presses = {{{'y'}}};
  fake.cancel = [](const CancelCall&) { return kErrorDeviceInUse; };
  int32_t rc = -1;
  EXPECT_EQ(printed([&] { rc = unmapdrive("E:", 0, 1); }), kQuestion);
  EXPECT_EQ(rc, kErrorDeviceInUse);
  EXPECT_EQ(fake.cancels.size(), 2u);
}

TEST_F(Net, UnmapAllReportsEachDriveUnlessQuiet) {
  const std::string question =
      "There are open files and/or incomplete directory searches connection G:\n"
      "Is it OK to continue disconnecting and force them closed? (Y/N) [N]:\n";
  for (int16_t quiet : {0, 1}) {
    fake.cancels.clear();
    fake.presses = {{{'n'}}};
    fake.cancel = [](const CancelCall& call) -> int32_t {
      if (call.name == "E:") return 0;
      if (call.name == "G:") return kErrorOpenFiles;
      return kErrorNotConnected;
    };
    int32_t rc = -1;
    std::string out = printed([&] { rc = unmapall(quiet, 1, 0); });
    // The question comes whatever the quiet setting.
    EXPECT_EQ(out, quiet ? question
                         : "Drive E: was disconnected successfully\n" + question +
                               "Error: drive G: is busy and cannot be disconnected\n");
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(fake.cancelednames(), letters('A', 'Z'));
  }
}

// Every letter's call carries the profile flag (the inverse of persistent)
// and the force flag; the two set differently, so a swap shows.
TEST_F(Net, UnmapAllPassesPersistentAndForceToEveryLetter) {
  const struct {
    int16_t persistent;
    int16_t force;
    uint32_t flags;
  } cases[] = {{1, 0, 0}, {0, 1, kConnectUpdateProfile}, {1, 1, 0}, {0, 0, kConnectUpdateProfile}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "persistent " << c.persistent << " force " << c.force);
    fake.cancels.clear();
    fake.cancel = [](const CancelCall& call) -> int32_t {
      return call.name == "H:" ? kErrorSuccess : kErrorNotConnected;
    };
    int32_t rc = -1;
    printed([&] { rc = unmapall(1, c.persistent, c.force); });
    EXPECT_EQ(rc, 0);
    ASSERT_EQ(fake.cancels.size(), 26u);
    for (const CancelCall& call : fake.cancels) {
      EXPECT_EQ(call.flags, c.flags) << call.name;
      EXPECT_EQ(call.force != 0, c.force != 0) << call.name;
    }
  }
}

TEST_F(Net, UnmapAllWithNothingConnected) {
  int32_t rc = -1;
  EXPECT_EQ(printed([&] { rc = unmapall(0, 0, 0); }), "");
  EXPECT_EQ(rc, kErrorNotConnected);
  EXPECT_EQ(fake.cancels.size(), 26u);

  // Only busy drives that stay busy: still nothing disconnected.
  fake.presses = {{{'n'}}};
  fake.cancel = [](const CancelCall& call) -> int32_t {
    return call.name == "K:" ? kErrorOpenFiles : kErrorNotConnected;
  };
  EXPECT_EQ(printed([&] { rc = unmapall(1, 0, 0); }).empty(), false);
  EXPECT_EQ(rc, kErrorNotConnected);
}

}  // namespace
}  // namespace tavu
