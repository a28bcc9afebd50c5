/*
 * Tests posix::iniwrite against exact file bytes, and reads values back through inireadstr so
 * writer and reader must agree. Most cases write a fixture into a fresh TempDir, call the writer,
 * then compare the file with the fixture after one expected substring replacement. Other tests
 * cover the mode a new or rewritten file gets, which links are followed, which kinds of lock file
 * are refused, which input is rejected, and whether a failed write leaves the old bytes. Forked
 * children supply a file-size limit and twenty writers racing on one lock.
 */
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "platform/backend.h"
#include "settings/ini.h"
#include "support/testsupport.h"

namespace tavu {
namespace {

using test::listdir;
using test::readfile;
using test::TempDir;
using test::writefile;

// Comments, blank lines, odd spacing, a header with blanks inside, a part
// with line feeds only and a last line without a line feed.
const std::string kFixture =
    "; Tavu settings\r\n"
    "\r\n"
    "[Config]\r\n"
    "QuietMode=False\r\n"
    "  LogEvents = True ; odd spacing\r\n"
    "; about the next part\r\n"
    "\r\n"
    "[ Access ]\r\n"
    "bob@srv=00AA\r\n"
    "\r\n"
    "[Other]\n"
    "key=value\n"
    "last line without line feed";

// Replaces only the first match. The EXPECT_NE makes a case whose from text is not in the fixture
// fail, instead of quietly comparing against the unchanged fixture.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// Returns 0 when stat fails, a value no test expects, so a missing file shows up as a mode
// mismatch. stat follows links, so this is the mode of the file a link names.
mode_t modeof(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}


TEST(IniWriter, ChangesOnlyWhatItIsAskedTo) {
  struct Case {
    const char* name;
    const char* section;
    const char* key;
    const char* value;
    // from is looked up in kFixture and its first occurrence is swapped for to. When from is
    // empty, the file must stay byte for byte the same as the fixture.
    std::string from, to;  // the fixture's change; from empty: no change
    // nullopt means the key must read back as null after the call.
    std::optional<std::string> readback;
  };
  const Case cases[] = {
      {"replace", "Config", "QuietMode", "True", "QuietMode=False\r\n", "QuietMode=True\r\n", "True"},
      {"replace ignores case, keeps the file's spelling", "config", "QUIETMODE", "True",
       "QuietMode=False\r\n", "QuietMode=True\r\n", "True"},
      {"replace a spaced entry", "Config", "LogEvents", "False",
       "  LogEvents = True ; odd spacing\r\n", "LogEvents=False\r\n", "False"},
      {"add under the last key", "Config", "PersistentConnections", "True",
       "; about the next part", "PersistentConnections=True\r\n; about the next part", "True"},
      {"header with blanks inside", "Access", "alice@srv", "11FF", "bob@srv=00AA\r\n",
       "bob@srv=00AA\r\nalice@srv=11FF\r\n", "11FF"},
      {"replace in a line-feed part", "Other", "key", "v2", "key=value\n", "key=v2\r\n", "v2"},
      {"add in a line-feed part", "Other", "new", "1", "key=value\n", "key=value\nnew=1\r\n", "1"},
      {"new section at the end", "New", "K", "V", "last line without line feed",
       "last line without line feed\r\n[New]\r\nK=V\r\n", "V"},
      {"same value again", "Config", "QuietMode", "False", "", "", "False"},
      {"delete key", "Config", "LogEvents", nullptr, "  LogEvents = True ; odd spacing\r\n", "",
       std::nullopt},
      {"delete missing key", "Config", "Nothing", nullptr, "", "", std::nullopt},
      {"delete section", "access", nullptr, nullptr, "[ Access ]\r\nbob@srv=00AA\r\n\r\n", "",
       std::nullopt},
      {"delete missing section", "Nothing", nullptr, nullptr, "", "", std::nullopt},
  };
  TempDir dir;
  const std::string path = dir.file("tavu.ini");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The fixture is rewritten for every case, so each case starts from the same bytes and no
    // change carries over.
    writefile(path, kFixture);
    // Success is any positive result, and that includes calls that change nothing, such as "same
    // value again" or deleting a missing key.
    EXPECT_GT(posix::iniwrite(c.section, c.key, c.value, path.c_str()), 0);
    const std::string want = c.from.empty() ? kFixture : replaced(kFixture, c.from, c.to);
    EXPECT_EQ(readfile(path), want);
    // Section deletions pass a null key, so they read a key that lives in the Access section
    // instead; it must be null once "[ Access ]" is dropped.
    const char* readkey = c.key ? c.key : "bob@srv";
    const char* got = inireadstr(path.c_str(), c.section, readkey);
    if (c.readback)
      EXPECT_STREQ(got ? got : "(null)", c.readback->c_str());
    else
      EXPECT_EQ(got, nullptr) << got;
  }
}

// The writer takes a name with blanks or tabs around it in the file for the
// trimmed name, and replaces that line; the reader matches such a line
// only under its untrimmed name. (A fuzz finding: "K<tab>" as another key
// does not read back the same after K was written.)
TEST(IniWriter, NamesWithBlanksAroundThemAreTheTrimmedName) {
  TempDir dir;
  const std::string path = dir.file("t.ini");
  // The lines end in line feeds only. After the write, the replaced line alone ends in CR LF and
  // "J=2\n" is copied unchanged.
  writefile(path, "[A]\nK\t=1\nJ=2\n");
  auto read = [&](const char* key) {
    const char* v = inireadstr(path.c_str(), "A", key);
    return std::string(v ? v : "(null)");
  };
  EXPECT_EQ(read("K\t"), "1");
  EXPECT_EQ(read("K"), "(null)");
  EXPECT_GT(posix::iniwrite("A", "K", "V", path.c_str()), 0);
  // The "K\t" line was taken for K and rewritten under the trimmed spelling, so the old untrimmed
  // name no longer reads.
  EXPECT_EQ(readfile(path), "[A]\nK=V\r\nJ=2\n");
  EXPECT_EQ(read("K"), "V");
  EXPECT_EQ(read("K\t"), "(null)");
  EXPECT_EQ(read("J"), "2");
}

TEST(IniWriter, SmallFiles) {
  struct Case {
    const char* name;
    std::optional<std::string> before;  // nullopt: no file
    const char* key;
    const char* value;
    std::optional<std::string> after;
  };
  const Case cases[] = {
      {"creates the file", std::nullopt, "K", "V", "[A]\r\nK=V\r\n"},
      {"empty file", "", "K", "V", "[A]\r\nK=V\r\n"},
      {"blank line kept before a new section", "x=1\r\n\r\n", "K", "V", "x=1\r\n\r\n[A]\r\nK=V\r\n"},
      {"new section straight after the last line", "[B]\r\nx=1\r\n", "K", "V",
       "[B]\r\nx=1\r\n[A]\r\nK=V\r\n"},
      {"key right under a header without keys", "[A]\r\n; note\r\n\r\n[B]\r\n", "K", "V",
       "[A]\r\nK=V\r\n; note\r\n\r\n[B]\r\n"},
      {"header without a line feed", "[A]", "K", "V", "[A]\r\nK=V\r\n"},
      {"first section of the name is set", "[A]\r\nx=1\r\n[a]\r\nK=old\r\n", "K", "V",
       "[A]\r\nx=1\r\nK=V\r\n[a]\r\nK=old\r\n"},
      {"empty brackets end the section", "[A]\r\n[]\r\nK=old\r\n", "K", "V",
       "[A]\r\nK=V\r\n[]\r\nK=old\r\n"},
      {"indented bracket is no header", " [B]\r\n", "K", "V", " [B]\r\n[A]\r\nK=V\r\n"},
      {"delete removes every entry of the key", "[A]\r\nk=1\r\nK\t= 2\r\nj=3\r\n[A]\r\nK=4\r\n", "K",
       nullptr, "[A]\r\nj=3\r\n[A]\r\n"},
      {"delete on a missing file creates none", std::nullopt, "K", nullptr, std::nullopt},
      // A hand-edited file: keys commented out are comments, not keys.
      {"new key after the last real key, not a commented-out one",
       "[A]\r\nLogEvents=True\r\n;QuietMode=True\r\n; K=old\r\n", "QuietMode", "False",
       "[A]\r\nLogEvents=True\r\nQuietMode=False\r\n;QuietMode=True\r\n; K=old\r\n"},
      {"commented-out keys only: under the header", "[A]\r\n;K=old\r\n  ;K=older\r\n", "K", "V",
       "[A]\r\nK=V\r\n;K=old\r\n  ;K=older\r\n"},
      {"delete keeps a commented-out key", "[A]\r\n;K=old\r\nK=1\r\n", "K", nullptr,
       "[A]\r\n;K=old\r\n"},
      {"bytes above 127 pass through", "[A]\r\nn=\xe4\xff\r\n", "K", "\xc3\xa9",
       "[A]\r\nn=\xe4\xff\r\nK=\xc3\xa9\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh folder per case, so "creates the file" and the missing-file delete really start with
    // no file at all.
    TempDir dir;
    const std::string path = dir.file("t.ini");
    if (c.before) writefile(path, *c.before);
    EXPECT_GT(posix::iniwrite("A", c.key, c.value, path.c_str()), 0);
    // after nullopt means no file may exist afterwards: a delete on a missing file returns success
    // without creating one.
    if (c.after)
      EXPECT_EQ(readfile(path), *c.after);
    else
      EXPECT_EQ(access(path.c_str(), F_OK), -1);
  }
}

TEST(IniWriter, FileModes) {
  TempDir dir;
  const std::string created = dir.file("new.ini");
  // With the mask cleared, the 0600 checked below must come from the writer itself. A mask of 077
  // would also turn a default 0666 into 0600 and hide the difference.
  mode_t oldmask = umask(0);
  EXPECT_GT(posix::iniwrite("Access", "u@s", "00", created.c_str()), 0);
  umask(oldmask);
  EXPECT_EQ(modeof(created), 0600u);

  const std::string existing = dir.file("old.ini");
  writefile(existing, "[Config]\r\n");
  // 0640 is not the new-file mode, so the check at 489 shows that the old file's mode is carried
  // over to its replacement.
  ASSERT_EQ(chmod(existing.c_str(), 0640), 0);
  EXPECT_GT(posix::iniwrite("Config", "K", "V", existing.c_str()), 0);
  EXPECT_EQ(modeof(existing), 0640u);
}

TEST(IniWriter, WritesThroughALink) {
  TempDir dir;
  const std::string real = dir.file("real.ini");
  const std::string link = dir.file("link.ini");
  writefile(real, "[A]\r\n");
  ASSERT_EQ(symlink(real.c_str(), link.c_str()), 0);
  EXPECT_GT(posix::iniwrite("A", "K", "V", link.c_str()), 0);
  struct stat st;
  // The path must still be a link after the write, which shows the file it names was replaced
  // rather than the link itself.
  ASSERT_EQ(lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(readfile(real), "[A]\r\nK=V\r\n");
}

// In a folder others may write to, a link planted by another user must not
// turn a write into one of a file the link names: a link is followed only
// when it belongs to the user or to root.
TEST(IniWriter, FollowsOnlyLinksOfTheUserOrRoot) {
  // Only root may lchown a link to another owner.
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give a link to another user";
  TempDir dir;
  // A sticky folder that every user may write to, the setting in which a link planted by someone
  // else matters.
  ASSERT_EQ(chmod(dir.path().c_str(), 01777), 0);
  const std::string real = dir.file("victim");
  const std::string link = dir.file("tavu.ini");
  writefile(real, "[A]\r\n");
  ASSERT_EQ(symlink(real.c_str(), link.c_str()), 0);
  // Runs as root, so uid 65534 is neither the effective user nor root, and the writer must refuse
  // to follow this link.
  ASSERT_EQ(lchown(link.c_str(), 65534, 65534), 0);
  // Refused, and the file the link names keeps its bytes.
  EXPECT_EQ(posix::iniwrite("A", "K", "V", link.c_str()), 0);
  EXPECT_EQ(readfile(real), "[A]\r\n");

  // Once the link belongs to root it is followed, and the write lands in the file it names.
  ASSERT_EQ(lchown(link.c_str(), 0, 0), 0);
  EXPECT_GT(posix::iniwrite("A", "K", "V", link.c_str()), 0);
  EXPECT_EQ(readfile(real), "[A]\r\nK=V\r\n");
}

// The lock file is never a link (the write would create or lock the file it
// names) nor anything but a plain file.
TEST(IniWriter, LockFileMustBeAPlainFile) {
  TempDir dir;
  const std::string path = dir.file("t.ini");
  const std::string elsewhere = dir.file("elsewhere");
  writefile(path, kFixture);
  // The link names a path that does not exist yet, so following it would create that file; 534
  // checks that nothing appeared there.
  ASSERT_EQ(symlink(elsewhere.c_str(), (path + ".lock").c_str()), 0);
  EXPECT_EQ(posix::iniwrite("Config", "K", "V", path.c_str()), 0);
  EXPECT_EQ(access(elsewhere.c_str(), F_OK), -1) << "the link was followed";
  EXPECT_EQ(readfile(path), kFixture);
  ASSERT_EQ(unlink((path + ".lock").c_str()), 0);

  // A FIFO under the lock name must also be refused. An open that waited for a writer on it would
  // hang this test.
  ASSERT_EQ(mkfifo((path + ".lock").c_str(), 0600), 0);
  EXPECT_EQ(posix::iniwrite("Config", "K", "V", path.c_str()), 0);
  EXPECT_EQ(readfile(path), kFixture);
}

TEST(IniWriter, RefusesWhatWouldBreakTheFile) {
  struct Case {
    const char* section;
    const char* key;
    const char* value;
  };
  // In order: null, empty and blanks-only sections; section names with "]" or a line feed; keys
  // that are empty, blanks only, hold "=", start with "[" or ";", or hold a CR; and a value whose
  // line feed would add a "[B]" header.
  const Case cases[] = {
      {nullptr, "K", "V"},  {"", "K", "V"},       {" \t", "K", "V"},   {"A]B", "K", "V"},
      {"A\nB", "K", "V"},   {"A", "", "V"},       {"A", " ", "V"},     {"A", "a=b", "V"},
      {"A", "[K", "V"},     {"A", ";K", "V"},     {"A", "K\r", "V"},   {"A", "K", "x\n[B]"},
  };
  TempDir dir;
  const std::string path = dir.file("t.ini");
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.section ? c.section : "(null)") + "/" + c.key + "/" + c.value);
    writefile(path, kFixture);
    EXPECT_EQ(posix::iniwrite(c.section, c.key, c.value, path.c_str()), 0);
    // A refused call must leave the fixture byte for byte as it was.
    EXPECT_EQ(readfile(path), kFixture);
  }
  EXPECT_EQ(posix::iniwrite("A", "K", "V", nullptr), 0);
  EXPECT_EQ(posix::iniwrite("A", "K", "V", ""), 0);
}

TEST(IniWriter, FailedWriteLeavesTheFile) {
  TempDir dir;
  const std::string path = dir.file("t.ini");
  writefile(path, kFixture);

  // No lock to be had: the lock file's name is taken by a folder.
  ASSERT_EQ(mkdir((path + ".lock").c_str(), 0700), 0);
  EXPECT_EQ(posix::iniwrite("Config", "K", "V", path.c_str()), 0);
  EXPECT_EQ(readfile(path), kFixture);
  ASSERT_EQ(rmdir((path + ".lock").c_str()), 0);

  // The settings path is a folder.
  EXPECT_EQ(posix::iniwrite("Config", "K", "V", dir.path().c_str()), 0);

  // Missing folder.
  EXPECT_EQ(posix::iniwrite("Config", "K", "V", dir.file("no/t.ini").c_str()), 0);

  // The disk "fills up" half way through the new contents: a child process
  // with a file-size limit below the file's size.
  const std::string big = kFixture + "\r\n[Pad]\r\n" + std::string(8192, 'x') + "\r\n";
  // The file is larger than 8 KiB, so the 4096-byte limit at 591 is hit part way through writing
  // the new contents.
  writefile(path, big);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // With SIGXFSZ ignored, an over-limit write fails with an error instead of killing the child.
    // The child exits 0 only when iniwrite reports that failure.
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit lim = {4096, 4096};
    setrlimit(RLIMIT_FSIZE, &lim);
    _exit(posix::iniwrite("Config", "K", "V", path.c_str()) == 0 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the write should have failed";
  EXPECT_EQ(readfile(path), big);
  // Only the settings file and its kept lock file remain, so the failed write left no temporary
  // file behind.
  EXPECT_EQ(listdir(dir.path()), (std::vector<std::string>{"t.ini", "t.ini.lock"}));
}

// Twenty processes each save their own key at the same moment; every key
// lands and nothing else changes.
TEST(IniWriter, ParallelWritersAllLand) {
  constexpr int kWriters = 20;
  const std::string fixture =
      "[Config]\r\nQuietMode=True\r\n\r\n[Access]\r\n; saved passwords\r\n\r\n[Tail]\n x = 1\n";
  TempDir dir;
  const std::string path = dir.file("tavu.ini");
  writefile(path, fixture);

  // A start gate: every child blocks in read until no write end of the pipe is left open, and then
  // all of them get end of file at once.
  int gate[2];
  ASSERT_EQ(pipe(gate), 0);
  std::vector<pid_t> children;
  for (int i = 0; i < kWriters; ++i) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // Each child closes its own copy of the write end. Without this its read would never see end
      // of file and the gate would not open.
      close(gate[1]);
      char c;
      while (read(gate[0], &c, 1) > 0) {
      }  // the gate opens for all at once when the parent closes it
      std::string key = "user" + std::to_string(i) + "@srv";
      std::string value = std::to_string(1000 + i);
      // Goes through iniwritestr, which must return exactly 1 for the child to exit 0.
      _exit(iniwritestr(path.c_str(), "Access", key.c_str(), value.c_str()) == 1 ? 0 : 1);
    }
    children.push_back(pid);
  }
  close(gate[0]);
  // Closing the last write end opens the gate for every waiting child together.
  close(gate[1]);
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }

  std::string text = readfile(path);
  for (int i = 0; i < kWriters; ++i) {
    std::string key = "user" + std::to_string(i) + "@srv";
    const char* got = inireadstr(path.c_str(), "Access", key.c_str());
    EXPECT_STREQ(got ? got : "(null)", std::to_string(1000 + i).c_str()) << key;
    std::string line = key + "=" + std::to_string(1000 + i) + "\r\n";
    size_t at = text.find(line);
    ASSERT_NE(at, std::string::npos) << key;
    // Each key's line is removed once it is found. What is left at 648 must equal the fixture
    // exactly, so the writers only added lines and changed no other byte, including the "[Tail]"
    // lines that end in line feeds only.
    text.erase(at, line.size());
  }
  EXPECT_EQ(text, fixture);
  // No temporary file is left over after twenty writers.
  EXPECT_EQ(listdir(dir.path()), (std::vector<std::string>{"tavu.ini", "tavu.ini.lock"}));
}

}  // namespace
}  // namespace tavu
