#include "drive/drive.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "support/env.h"
#include "support/testsupport.h"

namespace tavu::drive {
namespace {

using test::ScopedEnv;
using test::TempDir;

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
  EXPECT_EQ(claimfolder('X', &second), kFolderInUse);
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
    EXPECT_EQ(claimfolder(letter, &c), kFolderInUse) << letter;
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
