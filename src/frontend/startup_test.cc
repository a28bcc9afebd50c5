#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "frontend/runsettings.h"
#include "platform/os.h"
#include "support/testsupport.h"

namespace tavu {
namespace {

const std::string kSep(1, kPathSep);

bool modulepathstub(char* buf, size_t size) {
  strcopyn(buf, "/usr/local/bin/tavu", static_cast<int>(size) - 1);
  return true;
}

TEST(SetPaths, FilesSitBesideTheProgram) {
  Os scripted = nativeos();
  scripted.modulepath = modulepathstub;
  ScopedOs scoped(scripted);
  struct {
    const char* argv0;
    std::string progdir;
  } cases[] = {
      {"/opt/tools/tavu", "/opt/tools" + kSep},
      {"bin/tavu", "bin" + kSep},
      {"C:\\Tools\\tavu.exe", "C:\\Tools" + kSep},
      {"C:tavu.exe", "C:tavu.exe" + kSep},
      {"tavu", "/usr/local/bin" + kSep},  // started by bare name: the module's own path
      {"", "/usr/local/bin" + kSep},
      {"/tavu", "/"},  // a root keeps its one separator
  };
  for (const auto& c : cases) {
    RunSettings rs;
    setpaths(rs, c.argv0);
    EXPECT_EQ(rs.progdir, c.progdir) << c.argv0;
    EXPECT_EQ(rs.inipath, c.progdir + "tavu.ini") << c.argv0;
    EXPECT_EQ(rs.logpath, c.progdir + "tavu.csv") << c.argv0;
  }
}

TEST(SetPaths, ADirectoryTooLongForTheFileNamesLeavesThePathsEmpty) {
  std::string dir = "/" + std::string(252, 'd') + "/tavu";  // directory of 253 characters
  RunSettings rs;
  setpaths(rs, dir.c_str());
  EXPECT_EQ(std::strlen(rs.progdir), 254u);
  EXPECT_STREQ(rs.inipath, "") << "a cut path would name another file";
  EXPECT_STREQ(rs.logpath, "");
}

TEST(LoadSettings, ReadsTheThreeStoredSettings) {
  test::TempDir dir;
  RunSettings rs;
  strcopyn(rs.inipath, dir.file("tavu.ini").c_str(), kPathMax);
  strcopyn(rs.logpath, "default.csv", kPathMax);
  loadsettings(rs);
  EXPECT_EQ(rs.inifound, 0);
  EXPECT_STREQ(rs.logpath, "default.csv");

  test::writefile(dir.file("tavu.ini"),
                  "[Config]\r\nLogFile=D:\\logs\\net.csv\r\nQuietMode=yes\r\nPersistentConnections=no\r\n");
  rs.persistent = 1;
  loadsettings(rs);
  EXPECT_EQ(rs.inifound, 1);
  EXPECT_STREQ(rs.logpath, "D:\\logs\\net.csv");
  EXPECT_EQ(rs.quiet, 1);
  EXPECT_EQ(rs.persistent, 0);
}

#ifndef _WIN32
// The logged-on user's name as the system gives it: the whole name when the
// buffer offered is large enough, nothing otherwise.
const char kLongLogon[] = "a.very.long.login.name.of.forty.chars.xx";
bool longlogon(char* buf, size_t size) {
  if (size <= std::strlen(kLongLogon)) return false;
  strcopyn(buf, kLongLogon, static_cast<int>(size) - 1);
  return true;
}
int noidentity(RawNetParams*) { return 2; }

// A login name longer than 24 characters is read whole: an empty one would
// leave saved passwords unscrambled.
TEST(TavuMain, ReadsTheWholeLoginName) {
  static char seen[kNameMax + 1];
  seen[0] = '\0';
  Os scripted = nativeos();
  scripted.logonuser = [](char* buf, size_t size) {
    bool ok = longlogon(buf, size);
    strcopyn(seen, ok ? buf : "", kNameMax);
    return ok;
  };
  scripted.netparams = noidentity;  // the run ends right after the name is read
  scripted.fileexists = [](const char*) { return false; };
  ScopedOs scoped(scripted);
  char arg0[] = "/nonexistent/tavu";
  char arg1[] = "e:";
  char arg2[] = "\\\\srv\\h";
  char* argv[] = {arg0, arg1, arg2, nullptr};
  testing::internal::CaptureStdout();
  EXPECT_EQ(tavumain(3, argv), 0);
  testing::internal::GetCapturedStdout();
  EXPECT_STREQ(seen, kLongLogon);
}
#endif

TEST(ShowInfo, ElevenLinesInOneColumn) {
  RunSettings rs;
  strcopyn(rs.progdir, "/p/", kPathMax);
  strcopyn(rs.inipath, "/p/tavu.ini", kPathMax);
  strcopyn(rs.logpath, "/p/tavu.csv", kPathMax);
  rs.inifound = 1;
  strcopyn(rs.logonuser, "me", kLogonUserMax);
  newstr(rs.hostnet.hostname, "Host1");
  newstr(rs.hostadapter.macaddress, "0A1B2C3D4E5F");
  testing::internal::CaptureStdout();
  showinfo(rs);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "\xFE Tavu is running from:       /p/\n"
            "\xFE Config file:                /p/tavu.ini\n"
            "\xFE Logging to:                 /p/tavu.csv\n"
            "\xFE INI file found?:            True\n"
            "\xFE Persistent connections ON?: False\n"
            "\xFE Quiet mode ON?:             False\n"
            "\xFE Logging events ON?:         True\n"
            "\xFE Discard drive letter?:      False\n"
            "\xFE Logged on user:             me\n"
            "\xFE Host name:                  Host1\n"
            "\xFE MAC address:                0A1B2C3D4E5F\n"
            "\n");
}

}  // namespace
}  // namespace tavu
