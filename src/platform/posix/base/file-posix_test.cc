/*
 * Tests the POSIX file helpers on real files in a fresh temporary folder for each test or case.
 * Lock files must open only as regular files of their own, and a lock must be held or waited for
 * only as long as asked. readall and writeall must move every byte and keep to a size limit. Both
 * TempFile ways of replacefile are run through one parameterized fixture, and thisaccount must
 * give a name and an existing home folder. Any case that could block or needs a process limit runs
 * in a child through inchild, so a failure ends that case and not the whole run.
 */
#include "platform/posix/base/file-posix.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/testsupport.h"

namespace tavu::posix {
namespace {

using test::inchild;
using test::listdir;
using test::readfile;
using test::TempDir;
using test::writefile;

// Opens the test folder itself as a descriptor for the dirfd arguments; O_DIRECTORY makes the open
// fail unless the path is a folder.
Fd openfolder(const TempDir& dir) {
  return Fd(open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

TEST(FileLock, OpensOnlyARegularFileOfItsOwn) {
  struct Case {
    const char* name;
    void (*make)(const TempDir& dir);
    bool opens;
  };
  // Each case's make builds what stands under x.lock before the call, and opens says whether
  // openlock should succeed on it.
  const Case cases[] = {
      {"missing: made", [](const TempDir&) {}, true},
      {"regular file", [](const TempDir& d) { writefile(d.file("x.lock"), ""); }, true},
      {"pipe", [](const TempDir& d) { ASSERT_EQ(mkfifo(d.file("x.lock").c_str(), 0600), 0); },
       false},
      {"link to a file",
       [](const TempDir& d) {
         writefile(d.file("elsewhere"), "keep");
         ASSERT_EQ(symlink(d.file("elsewhere").c_str(), d.file("x.lock").c_str()), 0);
       },
       false},
      {"dangling link",
       [](const TempDir& d) {
         ASSERT_EQ(symlink(d.file("nothing").c_str(), d.file("x.lock").c_str()), 0);
       },
       false},
      {"folder", [](const TempDir& d) { ASSERT_EQ(mkdir(d.file("x.lock").c_str(), 0700), 0); },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    struct stat st;
    c.make(dir);
    // lstat rather than stat, so a dangling link counts as something already there; made is true
    // only when the name was free.
    const bool made = lstat(dir.file("x.lock").c_str(), &st) != 0;
    Fd dirfd = openfolder(dir);
    // A child, so that a lock file that blocks fails the case instead of
    // holding the run.
    int opened = inchild([&] { return openlock(dirfd.get(), "x.lock").ok() ? 1 : 0; });
    EXPECT_EQ(opened, c.opens ? 1 : 0);
    // By now the child has already created x.lock in the "missing" case, so the path form is tried
    // on an existing file.
    EXPECT_EQ(openlock(AT_FDCWD, dir.file("x.lock").c_str()).ok(), c.opens);
    // Only a file that openlock itself created must have mode 0600.
    if (made) {
      ASSERT_EQ(lstat(dir.file("x.lock").c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
    // Only the link case makes "elsewhere"; its contents must not change when openlock meets a
    // link to it.
    if (access(dir.file("elsewhere").c_str(), F_OK) == 0) {
      EXPECT_EQ(readfile(dir.file("elsewhere")), "keep");
    }
  }
}

TEST(FileLock, WaitsOnlyAsLongAsAsked) {
  TempDir dir;
  Fd holder = openlock(AT_FDCWD, dir.file("x.lock").c_str());
  // Two separate opens give two open file descriptions, so their flocks conflict even inside one
  // process.
  Fd other = openlock(AT_FDCWD, dir.file("x.lock").c_str());
  ASSERT_TRUE(holder.ok() && other.ok());
  ASSERT_TRUE(lockwait(holder.get(), 0));
  EXPECT_FALSE(lockwait(other.get(), 0));
  // A 30 ms wait still fails, because holder keeps its lock the whole time.
  EXPECT_FALSE(lockwait(other.get(), 30));
  holder.reset();  // closing lets go
  EXPECT_TRUE(lockwait(other.get(), 0));
  // third is opened while other still holds the lock, and releasing other lets the endless wait
  // return at once.
  Fd third = openlock(AT_FDCWD, dir.file("x.lock").c_str());
  other.reset();
  EXPECT_TRUE(lockwait(third.get(), kWaitForever));
}

TEST(FileReadWrite, MovesEverythingAndKeepsToTheLimit) {
  TempDir dir;
  std::string big(200000, '\0');
  // Multiplying by 7, an odd number, runs through all 256 byte values, zeros included, so a copy
  // that stopped at a NUL would fail the comparison.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
  {
    Fd out(open(dir.file("f").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
    ASSERT_TRUE(out.ok());
    EXPECT_TRUE(writeall(out.get(), big));
    EXPECT_TRUE(out.close());
  }
  struct Case {
    size_t max;
    bool ok;
  };
  // The limits are none, exactly the file's size, and one byte short, which shows that max is
  // inclusive.
  for (const Case& c : {Case{static_cast<size_t>(-1), true}, Case{big.size(), true},
                        Case{big.size() - 1, false}}) {
    SCOPED_TRACE(c.max);
    Fd in(open(dir.file("f").c_str(), O_RDONLY | O_CLOEXEC));
    std::string text;
    EXPECT_EQ(readall(in.get(), &text, c.max), c.ok);
    if (c.ok) {
      EXPECT_EQ(text, big);
    }
  }
  EXPECT_FALSE(writeall(-1, "x"));
  std::string none;
  EXPECT_FALSE(readall(-1, &none));
}

// replace opens the folder anew on each call, and its default mode 0640 differs from Replacement's
// 0600, so a passed-in mode that was ignored would show.
class FileReplace : public testing::TestWithParam<TempFile> {
 protected:
  bool replace(const std::string& data, mode_t mode = 0640) {
    Fd dirfd = openfolder(dir_);
    return replacefile(dirfd.get(), "f", "f.new", {.data = data, .mode = mode, .how = GetParam()});
  }
  TempDir dir_;
};

TEST_P(FileReplace, PutsTheNewContentsInPlaceAndLeavesNothingBeside) {
  writefile(dir_.file("f"), "old");
  ASSERT_TRUE(replace("new contents"));
  EXPECT_EQ(readfile(dir_.file("f")), "new contents");
  struct stat st;
  ASSERT_EQ(stat(dir_.file("f").c_str(), &st), 0);
  // The mask 07777 also takes in the setuid, setgid and sticky bits, so none of them may be set.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(listdir(dir_.path()), std::vector<std::string>{"f"});
  // A new file is made the same way.
  ASSERT_EQ(unlink(dir_.file("f").c_str()), 0);
  // With "f" removed, the same call must create the file from nothing.
  ASSERT_TRUE(replace("first", 0600));
  EXPECT_EQ(readfile(dir_.file("f")), "first");
}

TEST_P(FileReplace, AFailedWriteLeavesTheOldFileWhole) {
  writefile(dir_.file("f"), "old");
  std::string big(64 * 1024, 'x');
  // The file size limit is set in a child so it holds only there; with SIGXFSZ ignored, a write
  // past 4096 bytes fails with an error instead of killing the process, and the 64 KiB of data is
  // past it.
  int rc = inchild([&] {
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit lim = {4096, 4096};
    setrlimit(RLIMIT_FSIZE, &lim);
    return replace(big) ? 1 : 0;
  });
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(readfile(dir_.file("f")), "old");
  EXPECT_EQ(listdir(dir_.path()), std::vector<std::string>{"f"});
}

TEST_P(FileReplace, ALinkUnderTheTemporaryNameIsNeverWrittenThrough) {
  writefile(dir_.file("f"), "old");
  writefile(dir_.file("target"), "keep");
  ASSERT_EQ(symlink(dir_.file("target").c_str(), dir_.file("f.new").c_str()), 0);
  // The result is not checked: whether it succeeds or fails, target must keep "keep" and f must
  // stay a regular file, not become the link.
  replace("new");
  EXPECT_EQ(readfile(dir_.file("target")), "keep");
  struct stat st;
  ASSERT_EQ(lstat(dir_.file("f").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
}

// A pipe or a stale copy under the temporary name (one a killed run left)
// neither holds the write up nor stays behind.
TEST_P(FileReplace, WhatStandsUnderTheTemporaryNameIsRemovedNotOpened) {
  writefile(dir_.file("f"), "old");
  ASSERT_EQ(mkfifo(dir_.file("f.new").c_str(), 0600), 0);
  // Opening a fifo for writing blocks with no reader, so this runs in a child.
  EXPECT_EQ(inchild([&] { return replace("new") ? 1 : 0; }), 1) << "waited on the pipe";
  EXPECT_EQ(readfile(dir_.file("f")), "new");
  EXPECT_EQ(listdir(dir_.path()), std::vector<std::string>{"f"});

  // The result is ignored, since the pipe has normally been removed already.
  unlink(dir_.file("f.new").c_str());  // should the pipe still be there
  writefile(dir_.file("f.new"), "a copy of the secrets a killed run left");
  ASSERT_TRUE(replace("newer"));
  EXPECT_EQ(readfile(dir_.file("f")), "newer");
  EXPECT_EQ(listdir(dir_.path()), std::vector<std::string>{"f"});
}

// A folder under the temporary name can't be removed: the write fails and
// the old file stays.
TEST(FileReplaceNamed, ATemporaryNameInTheWayFailsTheReplacement) {
  TempDir dir;
  writefile(dir.file("f"), "old");
  ASSERT_EQ(mkdir(dir.file("f.new").c_str(), 0700), 0);
  Fd dirfd = openfolder(dir);
  // Not parameterized: the default Replacement uses the named way, and a folder under the
  // temporary name can't be unlinked.
  EXPECT_FALSE(replacefile(dirfd.get(), "f", "f.new", {.data = "new"}));
  EXPECT_EQ(readfile(dir.file("f")), "old");
  EXPECT_EQ(listdir(dir.path()), (std::vector<std::string>{"f", "f.new"}));
}

// Runs every FileReplace test with both ways; the generator gives the names "named" and "unnamed"
// to the instances.
INSTANTIATE_TEST_SUITE_P(Ways, FileReplace, testing::Values(TempFile::named, TempFile::unnamed),
                         [](const testing::TestParamInfo<TempFile>& info) {
                           return info.param == TempFile::named ? "named" : "unnamed";
                         });

TEST(FileAccount, NamesTheEffectiveUser) {
  Account account;
  ASSERT_TRUE(thisaccount(&account));
  EXPECT_FALSE(account.name.empty());
  struct stat st;
  ASSERT_EQ(stat(account.home.c_str(), &st), 0) << account.home;
  EXPECT_TRUE(S_ISDIR(st.st_mode));
}

}  // namespace
}  // namespace tavu::posix
