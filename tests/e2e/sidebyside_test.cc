// Requests through a drive's folder side by side: readers, writers, a
// lister and a renamer at once, each keeping its data and its answers, and
// a listing that answers while a file's data is held up. Real mounts
// against throwaway smbd servers.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <functional>
#include <future>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/process.h"
#include "support/smbd.h"
#include "support/testsupport.h"

namespace tavu::test {
namespace {

using namespace std::chrono_literals;

const std::string kShare = R"(\\127.0.0.1\share)";
const std::string kAsAlice = std::string("/user:") + kAlice.name;

// Bytes that differ from file to file and from place to place.
// prefix followed by n (built by appending: GCC 12 at -O3 takes
// "literal" + std::string for an overlapping copy, -Wrestrict).
std::string numbered(const char* prefix, int n) {
  std::string name = prefix;
  name += std::to_string(n);
  return name;
}

std::string pattern(size_t size, uint64_t seed) {
  std::string d(size, '\0');
  uint64_t s = seed * 0x9E3779B97F4A7C15ull + 1;
  for (size_t i = 0; i < size; ++i) {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    d[i] = static_cast<char>(s);
  }
  return d;
}

// The whole file read in pieces of the given size; "" with errno on failure.
std::string readpieces(const std::string& path, size_t piece) {
  int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) return "";
  std::string all, buf(piece, '\0');
  for (;;) {
    ssize_t n = read(fd, buf.data(), buf.size());
    if (n < 0) {
      close(fd);
      return "";
    }
    if (n == 0) break;
    all.append(buf.data(), static_cast<size_t>(n));
  }
  close(fd);
  return all;
}

// Written in pieces of the given size; false on any failure.
bool writepieces(const std::string& path, const std::string& data, size_t piece) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) return false;
  for (size_t at = 0; at < data.size(); at += piece) {
    size_t n = std::min(piece, data.size() - at);
    if (write(fd, data.data() + at, n) != static_cast<ssize_t>(n)) {
      close(fd);
      return false;
    }
  }
  return close(fd) == 0;
}

std::set<std::string> names(const std::string& folder) {
  std::vector<std::string> v = listdir(folder);
  return {v.begin(), v.end()};
}

// The processes of a server started with the configuration file.
std::set<pid_t> smbdprocesses(const std::string& conf) {
  std::set<pid_t> pids;
  DIR* d = opendir("/proc");
  if (!d) return pids;
  while (struct dirent* e = readdir(d)) {
    pid_t pid = static_cast<pid_t>(std::atoi(e->d_name));
    if (pid <= 0) continue;
    std::string cmd = readfile("/proc/" + std::string(e->d_name) + "/cmdline");
    std::replace(cmd.begin(), cmd.end(), '\0', ' ');
    if (cmd.find(conf) != std::string::npos) pids.insert(pid);
  }
  closedir(d);
  return pids;
}

// The configuration file of a server of the tests' own.
std::string confof(const Smbd& own) {
  return own.sharedir().substr(0, own.sharedir().size() - 5) + "smb.conf";
}

// Opens a file of the drive, whose first open starts a connection of its
// own, and stops that connection's smbd processes (*held); -1 when the
// open fails.
int openheld(const std::string& conf, const std::string& path, int flags,
             std::vector<pid_t>* held) {
  const std::set<pid_t> before = smbdprocesses(conf);
  int fd = open(path.c_str(), flags, 0644);
  if (fd < 0) return -1;
  for (pid_t p : smbdprocesses(conf))
    if (!before.count(p) && kill(p, SIGSTOP) == 0) held->push_back(p);
  return fd;
}

// What answers while a file's connection is held: the folder's names and
// look-ups, found or not.
void answersbeside(const std::string& folder, const std::set<std::string>& want) {
  EXPECT_EQ(names(folder), want);
  struct stat st;
  EXPECT_EQ(stat((folder + "/file.txt").c_str(), &st), 0);
  EXPECT_EQ(stat((folder + "/nothing.here").c_str(), &st) == 0 ? 0 : errno, ENOENT);
}

class SideBySide : public SmbdTest {
 protected:
  RunResult connect(char letter) {
    return tavu({std::string(1, letter) + ":", kShare, kAlice.password, kAsAlice});
  }
};

TEST_F(SideBySide, TwoReadersAndAListerEachGetTheirs) {
  ASSERT_EQ(connect('X').status, 0);
  const std::string x = drivefolder('X');
  const std::string disk = server->sharedir();
  const std::string one = pattern(24 << 20, 1), two = pattern(24 << 20, 2);
  writefile(disk + "/one.bin", one);
  writefile(disk + "/two.bin", two);
  ASSERT_EQ(mkdir((disk + "/many").c_str(), 0777), 0);
  std::set<std::string> want;
  for (int i = 0; i < 300; ++i) {
    want.insert(numbered("n", i));
    writefile(disk + "/many/n" + std::to_string(i), "x");
  }

  std::atomic<int> reading{2};
  auto reader = [&](const std::string& name, size_t piece) {
    std::string got = readpieces(x + "/" + name, piece);
    --reading;
    return got;
  };
  auto a = std::async(std::launch::async, reader, "one.bin", 128 << 10);
  auto b = std::async(std::launch::async, reader, "two.bin", 1 << 20);
  int listings = 0, wrong = 0;
  do {
    if (names(x + "/many") != want) ++wrong;
    ++listings;
  } while (reading > 0 || listings < 3);
  EXPECT_TRUE(a.get() == one);
  EXPECT_TRUE(b.get() == two);
  EXPECT_EQ(wrong, 0) << "of " << listings << " listings";
}

TEST_F(SideBySide, WritersOfDifferentFilesKeepTheirData) {
  ASSERT_EQ(connect('X').status, 0);
  const std::string x = drivefolder('X');
  const std::string disk = server->sharedir();
  constexpr int kWriters = 4;
  std::vector<std::string> data;
  for (int i = 0; i < kWriters; ++i) data.push_back(pattern((6 << 20) + 4096 * i + 7, 10 + i));
  std::vector<std::future<bool>> writers;
  for (int i = 0; i < kWriters; ++i)
    writers.push_back(std::async(std::launch::async, writepieces,
                                 x + "/w" + std::to_string(i) + ".bin", std::cref(data[i]),
                                 size_t{4096} << (i % 3 * 4)));  // 4 KiB, 64 KiB, 1 MiB pieces
  for (int i = 0; i < kWriters; ++i) EXPECT_TRUE(writers[i].get()) << i;
  for (int i = 0; i < kWriters; ++i) {
    EXPECT_TRUE(readfile(disk + "/w" + std::to_string(i) + ".bin") == data[i]) << i;
    EXPECT_TRUE(readfile(x + "/w" + std::to_string(i) + ".bin") == data[i]) << i;
  }
}

TEST_F(SideBySide, AWriterAndARenamerInOneFolder) {
  ASSERT_EQ(connect('X').status, 0);
  const std::string x = drivefolder('X');
  const std::string disk = server->sharedir();
  ASSERT_EQ(mkdir((x + "/work").c_str(), 0700), 0);
  writefile(x + "/work/moving.txt", "moving\n");

  constexpr int kFiles = 30;
  auto writer = std::async(std::launch::async, [&] {
    int bad = 0;
    for (int i = 0; i < kFiles; ++i)
      if (!writepieces(x + "/work/f" + std::to_string(i), pattern(200 << 10, 100 + i), 32 << 10))
        ++bad;
    return bad;
  });
  int failed = 0;
  std::string at = "moving.txt";
  for (int i = 0; i < 60; ++i) {
    std::string to = i % 2 ? "moving.txt" : "moved.txt";
    if (rename((x + "/work/" + at).c_str(), (x + "/work/" + to).c_str()) != 0)
      ++failed;
    else
      at = to;
  }
  EXPECT_EQ(writer.get(), 0);
  EXPECT_EQ(failed, 0);
  EXPECT_EQ(at, "moving.txt");
  EXPECT_EQ(readfile(disk + "/work/moving.txt"), "moving\n");
  std::set<std::string> want{"moving.txt"};
  for (int i = 0; i < kFiles; ++i) {
    want.insert(numbered("f", i));
    EXPECT_TRUE(readfile(disk + "/work/f" + std::to_string(i)) == pattern(200 << 10, 100 + i))
        << i;
  }
  EXPECT_EQ(names(x + "/work"), want);
}

// The server's process for the file's connection is stopped while the file
// is read: the read waits, and meanwhile a listing and a look-up answer
// (they go over a connection of their own). Once that process goes on,
// the read completes whole.
TEST_F(SideBySide, AListingAnswersWhileAReadIsHeldUp) {
  Smbd own;
  ASSERT_TRUE(own.running()) << own.whynot();
  options.env["TAVU_SMB_PORT"] = std::to_string(own.port());
  const std::string conf = confof(own);
  const std::string data = pattern(8 << 20, 7);
  writefile(own.sharedir() + "/big.bin", data);
  ASSERT_EQ(connect('H').status, 0);
  const std::string h = drivefolder('H');
  const std::set<std::string> before = names(h);
  ASSERT_TRUE(before.count("big.bin"));

  std::vector<pid_t> filesserver;
  int fd = openheld(conf, h + "/big.bin", O_RDONLY, &filesserver);
  ASSERT_GE(fd, 0);
  ASSERT_FALSE(filesserver.empty()) << "the file has no connection of its own";

  std::atomic<bool> done{false};
  auto reading = std::async(std::launch::async, [&] {
    std::string got, buf(1 << 20, '\0');
    for (;;) {
      ssize_t n = read(fd, buf.data(), buf.size());
      if (n <= 0) break;
      got.append(buf.data(), static_cast<size_t>(n));
    }
    done = true;
    return got;
  });
  std::this_thread::sleep_for(200ms);  // the read on its way (it can't end meanwhile)
  answersbeside(h, before);
  EXPECT_FALSE(done.load());

  for (pid_t p : filesserver) kill(p, SIGCONT);
  EXPECT_TRUE(reading.get() == data);
  close(fd);
  EXPECT_EQ(tavu({"h:", "/d"}).status, 0);
}

// The same for a large write held up by that process: each write returns
// once the drive holds its data, one piece at a time, and meanwhile the
// folder lists, look-ups answer and the file's size counts the piece on
// its way. Once the process goes on, every byte reaches the server.
TEST_F(SideBySide, AListingAnswersWhileAWriteIsHeldUp) {
  Smbd own;
  ASSERT_TRUE(own.running()) << own.whynot();
  options.env["TAVU_SMB_PORT"] = std::to_string(own.port());
  const std::string conf = confof(own);
  ASSERT_EQ(connect('H').status, 0);
  const std::string h = drivefolder('H');
  std::set<std::string> want = names(h);
  want.insert("big.bin");

  std::vector<pid_t> filesserver;
  int fd = openheld(conf, h + "/big.bin", O_WRONLY | O_CREAT | O_TRUNC, &filesserver);
  ASSERT_GE(fd, 0);
  ASSERT_FALSE(filesserver.empty()) << "the file has no connection of its own";

  constexpr size_t kPiece = 1 << 20;
  const std::string data = pattern(4 * kPiece, 9);
  std::atomic<bool> done{false};
  auto writing = std::async(std::launch::async, [&] {
    bool ok = true;
    for (size_t at = 0; ok && at < data.size(); at += kPiece)
      ok = write(fd, data.data() + at, kPiece) == static_cast<ssize_t>(kPiece);
    done = true;
    return ok;
  });
  std::this_thread::sleep_for(200ms);  // a piece on its way (it can't arrive meanwhile)
  answersbeside(h, want);
  struct stat st;
  EXPECT_EQ(stat((h + "/big.bin").c_str(), &st), 0);
  EXPECT_GE(st.st_size, static_cast<off_t>(kPiece));
  EXPECT_FALSE(done.load());

  for (pid_t p : filesserver) kill(p, SIGCONT);
  EXPECT_TRUE(writing.get());
  EXPECT_EQ(close(fd), 0);
  EXPECT_TRUE(readfile(own.sharedir() + "/big.bin") == data);
  EXPECT_EQ(tavu({"h:", "/d"}).status, 0);
}

}  // namespace
}  // namespace tavu::test
