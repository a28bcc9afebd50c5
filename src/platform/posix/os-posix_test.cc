#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "console/password.h"
#include "platform/os.h"
#include "support/testsupport.h"
#include "text/text.h"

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

// The log is written only to a plain file: a FIFO that someone reads, or a
// device, at the log's path gets nothing, and the append says it failed.
TEST(PosixAppendFile, WritesNothingButToAPlainFile) {
  TempDir dir;
  const std::string fifo = dir.file("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  for (const std::string& path : {fifo, std::string("/dev/null")}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(inchild([&] { return nativeos().appendfile(path.c_str(), "row\r\n", 5) ? 1 : 0; }),
              0);
  }
  char buf[16];
  EXPECT_LE(read(reader, buf, sizeof buf), 0) << "the reader got a row";
  close(reader);
}

// Without a terminal the password is one line of standard input when that
// is a pipe, a file (tavu ... /pw < file) or a socket; a device such as
// /dev/null gives none.
TEST(PosixPassword, ReadFromAPipeAFileOrASocket) {
  TempDir dir;
  const std::string file = dir.file("password.txt");
  writefile(file, "pw\nrest\n");
  enum Kind { kFile, kPipe, kSocket, kDevice };
  struct {
    const char* name;
    Kind kind;
    PasswordRead how;
    const char* password;
  } cases[] = {
      {"a file", kFile, PasswordRead::kOk, "pw"},
      {"a pipe", kPipe, PasswordRead::kOk, "pw"},
      {"a socket", kSocket, PasswordRead::kOk, "pw"},
      {"a device", kDevice, PasswordRead::kNoInput, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int rc = inchild([&] {
      int fds[2] = {-1, -1};
      int in = -1;
      switch (c.kind) {
        case kFile:
          in = open(file.c_str(), O_RDONLY);
          break;
        case kPipe:
          if (pipe(fds) != 0) return 3;
          in = fds[0];
          break;
        case kSocket:
          if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return 3;
          in = fds[0];
          break;
        case kDevice:
          in = open("/dev/null", O_RDONLY);
          break;
      }
      if (fds[1] >= 0 && (write(fds[1], "pw\nrest\n", 8) != 8 || close(fds[1]) != 0)) return 3;
      if (in < 0 || dup2(in, STDIN_FILENO) < 0) return 3;
      Os table = nativeos();
      table.conhaskeys = [] { return false; };  // no terminal to ask on
      ScopedOs scoped(table);
      char buf[kPasswordMax + 1];
      PasswordRead how = askpassword("Password: ", buf, sizeof buf);
      return how == c.how && std::string(buf) == c.password ? 0 : 1;
    });
    EXPECT_EQ(rc, 0);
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
