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

bool writable(const char*) { return true; }

TEST(SetPaths, FilesSitBesideTheProgram) {
  Os scripted = nativeos();
  scripted.modulepath = modulepathstub;
  scripted.userfolder = writable;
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
  Os scripted = nativeos();
  scripted.userfolder = writable;
  ScopedOs scoped(scripted);
  RunSettings rs;
  setpaths(rs, dir.c_str());
  EXPECT_EQ(std::strlen(rs.progdir), 254u);
  EXPECT_STREQ(rs.inipath, "") << "a cut path would name another file";
  EXPECT_STREQ(rs.logpath, "");
}

// What the scripted system answers about the program's folder and the
// user's own folders.
struct Place {
  bool writable;
  bool inibeside;         // tavu.ini exists beside the program
  const char* configdir;  // null: the system has no such folder; "!..." can't be made
  const char* statedir;
  bool initrusted = true;  // the tavu.ini beside the program is only the user's or root's
};
Place place;

bool placewritable(const char*) { return place.writable; }
const std::string kBinDir = "/usr/bin" + kSep;

bool placeexists(const char* path) { return place.inibeside && path == kBinDir + "tavu.ini"; }
bool placetrusted(const char* path) { return placeexists(path) && place.initrusted; }
bool placeuserdir(int which, char* buf, size_t size) {
  const char* dir = which == kSettingsDir ? place.configdir : place.statedir;
  if (!dir) {
    buf[0] = '\0';
    return false;
  }
  bool made = dir[0] != '!';
  strcopyn(buf, made ? dir : dir + 1, static_cast<int>(size) - 1);
  return made;
}

TEST(SetPaths, AnInstalledProgramKeepsItsFilesInTheUsersFolders) {
  const std::string longdir = "/" + std::string(251, 'c') + "/";  // 253 characters
  const std::string ignored =
      "Warning: " + kBinDir + "tavu.ini is ignored: another user can change it or its folder\n";
  struct {
    const char* what;
    Place place;
    std::string inipath;
    std::string logpath;
    std::string err = "";
  } cases[] = {
      {"folder of the user's own", {true, false, "/h/.config/tavu/", "/h/.local/state/tavu/"},
       kBinDir + "tavu.ini", kBinDir + "tavu.csv"},
      {"portable copy: settings file beside it", {false, true, "/h/.config/tavu/", "/h/s/tavu/"},
       kBinDir + "tavu.ini", kBinDir + "tavu.csv"},
      {"installed", {false, false, "/h/.config/tavu/", "/h/.local/state/tavu/"},
       "/h/.config/tavu/tavu.ini", "/h/.local/state/tavu/tavu.csv"},
      {"no user folders", {false, false, nullptr, nullptr}, kBinDir + "tavu.ini",
       kBinDir + "tavu.csv"},
      {"only one user folder", {false, false, nullptr, "/h/s/tavu/"}, kBinDir + "tavu.ini",
       "/h/s/tavu/tavu.csv"},
      {"a user folder too long for the file name", {false, false, longdir.c_str(), "/h/s/"}, "",
       "/h/s/tavu.csv"},
      // Another user's settings file (a shared or world-writable folder):
      // not read, and the user's own folders instead, even where the
      // folder would be the user's to write.
      {"settings file of another user", {false, true, "/h/c/", "/h/s/", false}, "/h/c/tavu.ini",
       "/h/s/tavu.csv", ignored},
      {"settings file of another user in a writable folder", {true, true, "/h/c/", "/h/s/", false},
       "/h/c/tavu.ini", "/h/s/tavu.csv", ignored},
      // User folders that can't be made: named, and the files not used,
      // never put beside the program instead.
      {"user folders that can't be made", {false, false, "!/h/.config/tavu", "!/h/.local/state/tavu"},
       "", "",
       "Warning: the folder /h/.config/tavu can't be made: the settings file is not used\n"
       "Warning: the folder /h/.local/state/tavu can't be made: the log is not written\n"},
  };
  Os scripted = nativeos();
  scripted.userfolder = placewritable;
  scripted.fileexists = placeexists;
  scripted.userfilesdir = placeuserdir;
  scripted.trustedfile = placetrusted;
  ScopedOs scoped(scripted);
  for (const auto& c : cases) {
    place = c.place;
    RunSettings rs;
    testing::internal::CaptureStderr();
    setpaths(rs, "/usr/bin/tavu");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.err) << c.what;
    EXPECT_EQ(rs.progdir, kBinDir) << c.what;
    EXPECT_EQ(rs.inipath, c.inipath) << c.what;
    EXPECT_EQ(rs.logpath, c.logpath) << c.what;
  }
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

const char* squarebullet() { return "\xE2\x96\xA0"; }
const char* bytebullet() { return "\xFE"; }

TEST(ShowInfo, ElevenLinesInOneColumnAfterTheConsolesBullet) {
  RunSettings rs;
  strcopyn(rs.progdir, "/p/", kPathMax);
  strcopyn(rs.inipath, "/p/tavu.ini", kPathMax);
  strcopyn(rs.logpath, "/p/tavu.csv", kPathMax);
  rs.inifound = 1;
  strcopyn(rs.logonuser, "me", kLogonUserMax);
  newstr(rs.hostnet.hostname, "Host1");
  newstr(rs.hostadapter.macaddress, "0A1B2C3D4E5F");
  const std::string lines[] = {
      " Tavu is running from:       /p/\n",
      " Config file:                /p/tavu.ini\n",
      " Logging to:                 /p/tavu.csv\n",
      " INI file found?:            True\n",
      " Persistent connections ON?: False\n",
      " Quiet mode ON?:             False\n",
      " Logging events ON?:         True\n",
      " Discard drive letter?:      False\n",
      " Logged on user:             me\n",
      " Host name:                  Host1\n",
      " MAC address:                0A1B2C3D4E5F\n",
  };
  for (auto bullet : {bytebullet, squarebullet}) {
    Os scripted = nativeos();
    scripted.infobullet = bullet;
    ScopedOs scoped(scripted);
    std::string expected;
    for (const std::string& line : lines) expected += bullet() + line;
    testing::internal::CaptureStdout();
    showinfo(rs);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), expected + "\n");
  }
}

}  // namespace
}  // namespace tavu
