#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "platform/os.h"
#include "support/testsupport.h"

namespace tavu {
namespace {

using test::inchild;
using test::readfile;
using test::TempDir;
using test::writefile;

// Eight bits of exit status: a failure must never read as success.
TEST(PosixExitStatus, KeepsFailuresNonZero) {
  struct {
    int32_t code;
    int status;
  } cases[] = {{0, 0},       {1, 1},       {5, 5},       {255, 255},  {256, 255},
               {512, 255},   {1326, 46},   {2999, 183},  {2250, 202}, {1219, 195},
               {-1, 255},    {-256, 255},  {1280, 255},  {53, 53}};
  for (const auto& c : cases) EXPECT_EQ(nativeos().exitstatus(c.code), c.status) << c.code;
}

TEST(PosixAppendFile, CreatesTheLogReadableByItsOwnerOnly) {
  TempDir dir;
  const std::string path = dir.file("tavu.csv");
  mode_t oldmask = umask(022);
  EXPECT_TRUE(nativeos().appendfile(path.c_str(), "row\r\n", 5));
  umask(oldmask);
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// The disk fills up in the middle of a row: a file-size limit lets the
// first bytes through and refuses the rest. The row must not stay half
// written, or the next row would be joined onto it.
TEST(PosixAppendFile, AShortWriteLeavesTheFileAsItWas) {
  TempDir dir;
  const std::string path = dir.file("tavu.csv");
  const std::string before = "\"2013/07/20@09:05:03\",\"0\"\r\n";
  writefile(path, before);
  const std::string row(200, 'r');
  int rc = inchild([&] {
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit lim = {before.size() + 50, before.size() + 50};
    setrlimit(RLIMIT_FSIZE, &lim);
    return nativeos().appendfile(path.c_str(), row.data(), row.size()) ? 1 : 0;
  });
  EXPECT_EQ(rc, 0) << "the append must report failure";
  EXPECT_EQ(readfile(path), before);
}

// A log, settings file or lock that is a pipe or a folder is refused at
// once; nothing waits for a writer or reader that never comes.
TEST(PosixFiles, PipesAndFoldersAreRefusedWithoutWaiting) {
  TempDir dir;
  const std::string fifo = dir.file("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& path : {fifo, dir.path()}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(inchild([&] { return nativeos().appendfile(path.c_str(), "x\r\n", 3) ? 1 : 0; }), 0);
    EXPECT_EQ(inchild([&] {
                bool transient = true;
                FILE* f = nativeos().openread(path.c_str(), &transient);
                return f ? 1 : (transient ? 2 : 0);
              }),
              0)
        << "refused, and for good";
  }
}

// Which failures to open a settings file may pass, so that the reader tries
// again, and which are final.
TEST(PosixOpenRead, TellsFailuresThatMayPassFromFinalOnes) {
  TempDir dir;
  const std::string file = dir.file("tavu.ini");
  writefile(file, "[Config]\r\n");
  ASSERT_EQ(chmod(file.c_str(), 0600), 0);
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);

  bool transient = false;
  FILE* f = nativeos().openread(file.c_str(), &transient);
  ASSERT_NE(f, nullptr);
  char line[32] = {};
  EXPECT_NE(std::fgets(line, sizeof line, f), nullptr);
  EXPECT_STREQ(line, "[Config]\r\n");
  std::fclose(f);

  transient = false;
  EXPECT_EQ(nativeos().openread(dir.file("missing.ini").c_str(), &transient), nullptr);
  EXPECT_TRUE(transient) << "a missing file may still appear";

  // No permission: final. Root reads every file, so a child gives up root.
  if (geteuid() == 0) {
    EXPECT_EQ(inchild([&] {
                if (setgid(65534) != 0 || setuid(65534) != 0) return 3;
                bool t = true;
                FILE* g = nativeos().openread(file.c_str(), &t);
                return g ? 1 : (t ? 2 : 0);
              }),
              0);
  }
}

}  // namespace
}  // namespace tavu
