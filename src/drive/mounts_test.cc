#include "drive/mounts.h"

#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/testsupport.h"

namespace tavu::drive {
namespace {

const char kTable[] =
    "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
    "40 22 0:45 / /home/u/drives/X rw,nosuid,nodev,relatime shared:9 - fuse.tavu //srv/share "
    "rw,user_id=0,group_id=0\n"
    "41 22 0:46 / /home/u/drives/Y rw,relatime - fuse.sshfs host:/ rw\n"
    "42 22 0:47 / /home/u/my\\040drives/Z rw,relatime - fuse.tavu //srv/other rw\n"
    "43 22 0:48 / /home/u/drives/W\\134 rw - fuse.tavu //srv/w rw";  // no final line feed

TEST(Mounts, FindsOnlyDriveMountsAtTheFolder) {
  struct {
    const char* folder;
    bool found;
  } cases[] = {
      {"/home/u/drives/X", true},
      {"/home/u/drives/X/", false},  // the table's form only
      {"/home/u/drives", false},
      {"/home/u/drives/Y", false},    // another file system's mount
      {"/home/u/my drives/Z", true},  // escaped blank
      {"/home/u/my\\040drives/Z", false},
      {"/home/u/drives/W\\", true},  // last line, escaped backslash
      {"/", false},
  };
  for (const auto& c : cases) EXPECT_EQ(hasmount(kTable, c.folder), c.found) << c.folder;
  EXPECT_FALSE(hasmount("", "/home/u/drives/X"));
  EXPECT_FALSE(hasmount("garbage without separator\n", "garbage"));
}

TEST(Mounts, Unescapes) {
  EXPECT_EQ(unescapemount("a\\040b\\011c\\012d\\134e"), "a b\tc\nd\\e");
  EXPECT_EQ(unescapemount("a\\04"), "a\\04");    // cut short: kept
  EXPECT_EQ(unescapemount("a\\089"), "a\\089");  // not octal: kept
  EXPECT_EQ(unescapemount("end\\"), "end\\");
}

TEST(Mounts, StartTimeSurvivesOddCommandNames) {
  const std::string tail =
      " S 1 4242 4242 0 -1 4194560 100 0 0 0 1 2 0 0 20 0 1 0 987654 1000 100 ";
  EXPECT_EQ(starttimeof("4243 (tavu-drive)" + tail), 987654u);
  EXPECT_EQ(starttimeof("4243 (a) b (c) d)" + tail), 987654u);  // the last ')' counts
  EXPECT_EQ(starttimeof("4243 (x y)" + tail), 987654u);
  EXPECT_EQ(starttimeof("4243 (tavu) S 1 2"), 0u);  // cut short
  EXPECT_EQ(starttimeof(""), 0u);
  EXPECT_EQ(starttimeof("4243 tavu S 1"), 0u);
}

TEST(Mounts, ThisProcessRunsAndAGoneOneDoesNot) {
  uint64_t start = processstart(getpid());
  ASSERT_NE(start, 0u);
  EXPECT_TRUE(running(getpid(), start));
  EXPECT_FALSE(running(getpid(), start + 1));  // a later process with this pid
  EXPECT_FALSE(running(0, start));
  EXPECT_FALSE(running(getpid(), 0));
}

// A drives folder reached through a symbolic link is named as the mount
// table names it; the folder itself is never looked at.
TEST(Mounts, FoldersResolvedByTheirParent) {
  test::TempDir dir;
  ASSERT_EQ(mkdir(dir.file("real").c_str(), 0700), 0);
  ASSERT_EQ(symlink(dir.file("real").c_str(), dir.file("link").c_str()), 0);
  char real[PATH_MAX];
  ASSERT_NE(realpath(dir.file("real").c_str(), real), nullptr);
  EXPECT_EQ(resolvedfolder(dir.file("link/X")), std::string(real) + "/X");
  EXPECT_EQ(resolvedfolder(dir.file("real/X")), std::string(real) + "/X");
  EXPECT_EQ(resolvedfolder(dir.file("missing/X")), dir.file("missing/X"));
  EXPECT_EQ(resolvedfolder("/X"), "/X");
  std::string info = "36 35 0:40 / " + std::string(real) + "/X rw - fuse.tavu //s/x rw\n";
  EXPECT_TRUE(hasmount(info, resolvedfolder(dir.file("link/X"))));
}

}  // namespace
}  // namespace tavu::drive
