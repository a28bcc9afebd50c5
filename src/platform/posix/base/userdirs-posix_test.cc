// The user's folders and the terminal's encoding.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "platform/os.h"
#include "platform/posix/base/userdirs-posix.h"
#include "support/testsupport.h"
#include "text/text.h"

namespace tavu {
namespace {

using test::ScopedEnv;
using test::TempDir;

// Each row gives LC_ALL, LC_CTYPE and LANG as posix::utf8locale receives them. The rows expect the
// first non-empty variable in that order to decide, and a UTF-8 codeset after a dot to count in
// either spelling. For example, "de_DE.utf8@euro" gives true, while "UTF-8" alone, with no dot,
// gives false.
TEST(UserDirs, Utf8LocaleByTheVariableThatDecides) {
  struct {
    const char* lcall;
    const char* lctype;
    const char* lang;
    bool utf8;
  } cases[] = {
      {nullptr, nullptr, "en_US.UTF-8", true},
      {nullptr, nullptr, "de_DE.utf8@euro", true},
      {nullptr, nullptr, "C.UTF-8", true},
      {nullptr, nullptr, "en_US.ISO-8859-1", false},
      {nullptr, nullptr, "C", false},
      {nullptr, nullptr, "POSIX", false},
      {nullptr, nullptr, nullptr, false},
      {"C", nullptr, "en_US.UTF-8", false},         // LC_ALL wins
      {"", "fi_FI.UTF-8", "C", true},                // an empty one doesn't count
      {nullptr, "fi_FI.ISO-8859-15", "fi_FI.UTF-8", false},
      {nullptr, nullptr, "UTF-8", false},            // no codeset part
  };
  // The streamed values name the failing row, with "-" standing for an unset variable.
  for (const auto& c : cases)
    EXPECT_EQ(posix::utf8locale(c.lcall, c.lctype, c.lang), c.utf8)
        << (c.lcall ? c.lcall : "-") << " " << (c.lctype ? c.lctype : "-") << " "
        << (c.lang ? c.lang : "-");
}

TEST(UserDirs, BulletInTheTerminalsEncoding) {
  // The two variables that outrank LANG are unset for the whole test, so LANG alone picks the
  // encoding in both blocks below.
  ScopedEnv all("LC_ALL", nullptr);
  ScopedEnv ctype("LC_CTYPE", nullptr);
  {
    ScopedEnv lang("LANG", "en_US.UTF-8");
    // The two blocks expect different bullets from the same nativeos() under different LANG
    // values, so the bullet must follow the environment at each call and not be fixed at first
    // use.
    EXPECT_STREQ(nativeos().infobullet(), "\xE2\x96\xA0");
  }
  {
    ScopedEnv lang("LANG", "C");
    EXPECT_STREQ(nativeos().infobullet(), "\xFE");
  }
}

// A trailing slash or a symlink to the same folder still counts as the same folder. A subfolder
// and its parent don't. A path that doesn't exist is never the same, not even as itself.
TEST(UserDirs, TheInstallFolderIsNeverTheUsers) {
  TempDir dir;
  ASSERT_EQ(mkdir(dir.file("sub").c_str(), 0755), 0);
  ASSERT_EQ(symlink(dir.file("sub").c_str(), dir.file("link").c_str()), 0);
  struct {
    std::string a;
    std::string b;
    bool same;
  } cases[] = {
      {dir.path(), dir.path() + "/", true},
      {dir.file("sub"), dir.file("link") + "/", true},
      {dir.file("sub"), dir.path(), false},
      {dir.file("missing"), dir.file("missing"), false},
  };
  for (const auto& c : cases) EXPECT_EQ(posix::samefolder(c.a.c_str(), c.b.c_str()), c.same) << c.a;

  // A folder the test itself just made is the user's, written with or without a trailing slash.
  EXPECT_TRUE(nativeos().userfolder(dir.path().c_str()));
  EXPECT_TRUE(nativeos().userfolder((dir.path() + "/").c_str()));
  struct stat st;
  // This runs only where the install folder exists, and it must not count as the user's even when
  // the test runs as root.
  if (stat(TAVU_INSTALL_BINDIR, &st) == 0) {
    EXPECT_FALSE(nativeos().userfolder(TAVU_INSTALL_BINDIR)) << "even for root";
  }
}

// The permission bits, including setuid, setgid and sticky (07777), or -1 when stat fails, so a
// folder that was never made can't match 0700.
int modeof(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return -1;
  return static_cast<int>(st.st_mode & 07777);
}

// Relative or empty XDG variables fall back to HOME/.config and HOME/.local/state, while absolute
// ones are used with tavu appended. Each result ends in a slash and must exist with mode 0700.
TEST(UserDirs, FoldersFromTheEnvironmentMadePrivate) {
  TempDir dir;
  const std::string home = dir.file("home");
  struct {
    const char* config;  // XDG_CONFIG_HOME
    const char* state;   // XDG_STATE_HOME
    std::string settings;
    std::string log;
  } cases[] = {
      {nullptr, nullptr, home + "/.config/tavu/", home + "/.local/state/tavu/"},
      {"relative/cfg", "", home + "/.config/tavu/", home + "/.local/state/tavu/"},
      {"/ignored-below", nullptr, "", ""},  // set per case below
  };
  const std::string xdgconfig = dir.file("xdg/config");
  const std::string xdgstate = dir.file("xdg/state");
  // The third row is filled only here, once xdgconfig and xdgstate exist. Its pointers into those
  // strings stay valid through the loop.
  cases[2] = {xdgconfig.c_str(), xdgstate.c_str(), xdgconfig + "/tavu/", xdgstate + "/tavu/"};
  // HOME stays set for every row, so both fallback rows expect the same folders under the
  // temporary home.
  ScopedEnv h("HOME", home.c_str());
  for (const auto& c : cases) {
    ScopedEnv config("XDG_CONFIG_HOME", c.config);
    ScopedEnv state("XDG_STATE_HOME", c.state);
    char buf[kPathMax + 1];
    ASSERT_TRUE(nativeos().userfilesdir(kSettingsDir, buf, sizeof buf));
    EXPECT_EQ(buf, c.settings);
    EXPECT_EQ(modeof(c.settings), 0700);
    ASSERT_TRUE(nativeos().userfilesdir(kLogDir, buf, sizeof buf));
    EXPECT_EQ(buf, c.log);
    EXPECT_EQ(modeof(c.log), 0700);
  }

  ScopedEnv config("XDG_CONFIG_HOME", nullptr);
  char tiny[8];
  // Eight bytes can't hold home plus "/.config/tavu/", so the call must report failure.
  EXPECT_FALSE(nativeos().userfilesdir(kSettingsDir, tiny, sizeof tiny)) << "does not fit";
  test::writefile(dir.file("file"), "x");
  // HOME now names a regular file, so no folder can be made beneath it.
  ScopedEnv blocked("HOME", dir.file("file").c_str());
  char buf[kPathMax + 1];
  EXPECT_FALSE(nativeos().userfilesdir(kSettingsDir, buf, sizeof buf)) << "a file in the way";
  // After the failure buf holds the path that couldn't be made, without its trailing slash.
  EXPECT_EQ(std::string(buf), dir.file("file") + "/.config/tavu") << "named for the message";
}

// Files beside the program are the user's only when nobody but the user and
// root can have put them there or changed them.
TEST(UserDirs, OnlyFoldersAndFilesNobodyElseCanChangeAreTheUsers) {
  TempDir dir;
  const std::string mine = dir.file("mine");
  const std::string shared = dir.file("shared");
  ASSERT_EQ(mkdir(mine.c_str(), 0700), 0);
  ASSERT_EQ(mkdir(shared.c_str(), 0700), 0);
  // The chmod is done after mkdir because the process umask could strip write bits from a 0777
  // passed to mkdir itself.
  ASSERT_EQ(chmod(shared.c_str(), 0777), 0);
  for (const std::string& folder : {mine, shared}) test::writefile(folder + "/tavu.ini", "");
  EXPECT_TRUE(nativeos().userfolder(mine.c_str()));
  EXPECT_FALSE(nativeos().userfolder(shared.c_str())) << "anybody may write there";
  EXPECT_TRUE(nativeos().trustedfile((mine + "/tavu.ini").c_str()));
  EXPECT_FALSE(nativeos().trustedfile((shared + "/tavu.ini").c_str())) << "in a shared folder";
  // Even in the user's own folder, a file anyone may write is not trusted. It goes back to 0644
  // next, so the checks after it differ only in ownership.
  ASSERT_EQ(chmod((mine + "/tavu.ini").c_str(), 0666), 0);
  EXPECT_FALSE(nativeos().trustedfile((mine + "/tavu.ini").c_str())) << "anybody may write it";
  ASSERT_EQ(chmod((mine + "/tavu.ini").c_str(), 0644), 0);
  // Only root can give files away, so these checks run only as root: first the file, then the
  // folder is handed to uid 65534.
  if (geteuid() == 0) {
    ASSERT_EQ(chown((mine + "/tavu.ini").c_str(), 65534, 65534), 0);
    EXPECT_FALSE(nativeos().trustedfile((mine + "/tavu.ini").c_str())) << "another user's";
    ASSERT_EQ(chown(mine.c_str(), 65534, 65534), 0);
    EXPECT_FALSE(nativeos().userfolder(mine.c_str())) << "another user's folder";
  }
  // A file that doesn't exist is never trusted.
  EXPECT_FALSE(nativeos().trustedfile((mine + "/missing.ini").c_str()));
}

}  // namespace
}  // namespace tavu
