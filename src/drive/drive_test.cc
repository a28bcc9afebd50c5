#include "drive/drive.h"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "support/env.h"
#include "support/testsupport.h"

namespace tavu::drive {
namespace {

using test::ScopedEnv;
using test::TempDir;

// ERROR_ALREADY_ASSIGNED: the folder is another's, or in use.
constexpr int32_t kAlreadyAssigned = 85;

// A letter's folder is claimed by one run at a time: a run walking to the
// next free letter that meets a folder another run is mounting on moves
// on, and never removes the folder from under it.
TEST(ClaimFolder, OneClaimAtATime) {
  TempDir dir;
  ScopedEnv drives("TAVU_DRIVES", dir.file("drives").c_str());
  Claim first;
  ASSERT_EQ(claimfolder('X', &first), 0);
  EXPECT_EQ(first.folder, dir.file("drives/X"));
  EXPECT_EQ(first.made.size(), 2u) << "drives and drives/X";

  Claim second;
  EXPECT_EQ(claimfolder('X', &second), kAlreadyAssigned);
  unclaim(second);
  EXPECT_TRUE(std::filesystem::is_directory(first.folder)) << "left to the first claim";
  Claim other;
  EXPECT_EQ(claimfolder('Y', &other), 0) << "another letter is free";

  first.lock.reset();  // the first run is done with it
  EXPECT_EQ(claimfolder('X', &second), 0);
  EXPECT_TRUE(second.made.empty());
}

TEST(ClaimFolder, RefusesWhatIsNotAnEmptyFolderOfTheUsers) {
  TempDir dir;
  ScopedEnv drives("TAVU_DRIVES", dir.path().c_str());
  test::writefile(dir.file("F"), "a file");
  ASSERT_EQ(mkdir(dir.file("N").c_str(), 0700), 0);
  test::writefile(dir.file("N/inside"), "x");
  std::filesystem::create_directory_symlink(dir.file("elsewhere"), dir.file("L"));
  ASSERT_EQ(mkdir(dir.file("elsewhere").c_str(), 0700), 0);
  for (char letter : {'F', 'N', 'L'}) {
    Claim c;
    EXPECT_EQ(claimfolder(letter, &c), kAlreadyAssigned) << letter;
  }
}

// Another user's folder is never used for a drive, even an empty one that
// this user may enter.
TEST(ClaimFolder, RefusesAFolderOfAnotherUser) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give a folder to another user";
  TempDir dir;
  ScopedEnv drives("TAVU_DRIVES", dir.path().c_str());
  ASSERT_EQ(mkdir(dir.file("X").c_str(), 0777), 0);
  ASSERT_EQ(chown(dir.file("X").c_str(), 65534, 65534), 0);
  Claim c;
  EXPECT_EQ(claimfolder('X', &c), kAlreadyAssigned);
  EXPECT_TRUE(std::filesystem::is_directory(dir.file("X"))) << "left as it was";
}

// A folder something is mounted on (an empty file system of the user's
// own, say) is in use: a drive mounted over it would hide it.
TEST(ClaimFolder, RefusesAFolderSomethingIsMountedOn) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to mount";
  TempDir dir;
  ScopedEnv drives("TAVU_DRIVES", dir.path().c_str());
  const std::string x = dir.file("X");
  ASSERT_EQ(mkdir(x.c_str(), 0700), 0);
  if (mount("tavu-test", x.c_str(), "tmpfs", 0, "mode=0700,size=16k") != 0)
    GTEST_SKIP() << "tmpfs can't be mounted here: " << std::strerror(errno);
  Claim c;
  EXPECT_EQ(claimfolder('X', &c), kAlreadyAssigned);
  c = Claim{};
  EXPECT_EQ(umount2(x.c_str(), MNT_DETACH), 0);
  EXPECT_EQ(claimfolder('X', &c), 0) << "the same folder, once nothing is mounted on it";
}

// TAVU_DRIVES must be an absolute path; any other value is passed over for
// ~/drives, or drives would land wherever the caller stands.
TEST(ClaimFolder, RelativeDrivesFolderIsIgnored) {
  TempDir dir;
  ScopedEnv home("HOME", dir.file("home").c_str());
  ASSERT_EQ(mkdir(dir.file("home").c_str(), 0700), 0);
  ASSERT_EQ(mkdir(dir.file("cwd").c_str(), 0700), 0);
  for (const char* value : {"drives", "./drives", "~/drives", ""}) {
    SCOPED_TRACE(value);
    ScopedEnv drives("TAVU_DRIVES", value);
    // In a child standing in a folder of its own: a relative folder would
    // be made there.
    int rc = test::inchild([&] {
      if (chdir(dir.file("cwd").c_str()) != 0) return 3;
      Claim c;
      if (claimfolder('X', &c) != 0) return 2;
      return c.folder == dir.file("home/drives/X") ? 0 : 1;
    });
    EXPECT_EQ(rc, 0);
    EXPECT_TRUE(test::listdir(dir.file("cwd")).empty()) << "nothing made where the caller stands";
    std::filesystem::remove_all(dir.file("home/drives"));
  }
}

// Telling a server that has already ended that its row is on disk is no
// failure of the run: no SIGPIPE ends it, and the claim lets go.
TEST(Confirm, AServerThatHasEndedDoesNotEndTheRun) {
  int rc = test::inchild([] {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return 2;
    close(fds[1]);  // the server's end: gone
    Claim claim;
    claim.commit.reset(fds[0]);
    confirm(claim);
    return claim.commit.ok() ? 3 : 0;
  });
  EXPECT_EQ(rc, 0);

  // A live server reads the byte.
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  Claim claim;
  claim.commit.reset(fds[0]);
  confirm(claim);
  char c = 0;
  EXPECT_EQ(read(fds[1], &c, 1), 1);
  EXPECT_EQ(c, 'c');
  EXPECT_EQ(read(fds[1], &c, 1), 0) << "and the run's end is closed";
  close(fds[1]);
}

}  // namespace
}  // namespace tavu::drive
