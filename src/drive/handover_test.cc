/*
 * Tests the credentials encoding in both directions, the handover of credentials to a Listener
 * over its socket, and the state file. The encoding cases cover empty fields, blanks, a high byte
 * and 256-byte fields, and several malformed messages that decoding must refuse. The handover test
 * checks that each set sent reaches take and that the socket disappears with the listener.
 */
#include "drive/handover.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <vector>

#include "support/testsupport.h"

namespace tavu::drive {
namespace {

using test::TempDir;

Credentials make(const char* domain, const char* user, const char* password, bool kerberos,
                 bool ccache) {
  Credentials c;
  c.domain = domain;
  c.user = user;
  c.password = password;
  c.kerberos = kerberos;
  c.ccache = ccache;
  return c;
}

// All five fields are compared, so a field that the encoding lost or swapped shows up here.
bool same(const Credentials& a, const Credentials& b) {
  return a.domain == b.domain && a.user == b.user && a.password == b.password &&
         a.kerberos == b.kerberos && a.ccache == b.ccache;
}

TEST(Credentials, RoundTripAndRefusals) {
  // The cases cover every field empty, both flags set, a tab and a 0xff byte, and a 256-byte user
  // and password.
  for (const Credentials& c :
       {make("", "alice", "secret", false, false), make("OFFICE", "bob", "", true, true),
        make("", "", "", true, false), make("realm", "u", "a b\tc\xff", false, true),
        make("", std::string(256, 'u').c_str(), std::string(256, 'p').c_str(), false, false)}) {
    Credentials back;
    ASSERT_TRUE(decodecredentials(encodecredentials(c), &back)) << c.user;
    EXPECT_TRUE(same(back, c)) << c.user;
  }
  using namespace std::string_literals;
  const std::string h = "tavu-credentials 1\n";
  // An empty message, a different version number and bodies that are cut short, carry extra bytes
  // or hold a 257-byte user.
  for (const std::string& bad :
       {""s, "tavu-credentials 2\n-\0\0a\0p\0"s, h + "-\0\0a\0p\0x"s, h + "-\0\0a\0p"s,
        h + "-\0\0a\0"s, h + "x\0\0a\0p\0"s, h + "k-\0\0a\0p\0"s, h + "ck\0\0a\0p\0"s,
        h + "\0\0a\0p\0"s, h + "-\0\0"s + std::string(257, 'u') + "\0p\0"s}) {
    // Filled beforehand so the test can check that a refused message leaves the output as it was.
    Credentials out = make("kept", "kept", "kept", false, false);
    EXPECT_FALSE(decodecredentials(bad, &out)) << bad.size();
    EXPECT_EQ(out.user, "kept");
  }
}

TEST(Handover, CredentialsReachTheListener) {
  TempDir dir;
  const std::string sock = socketfile(dir.path(), 4242);
  EXPECT_EQ(sock, dir.file("drive-4242.sock"));
  std::mutex m;
  std::vector<Credentials> taken;
  {
    // take runs on the listener's thread, so the list is guarded by the mutex.
    Listener listener(sock, [&](const Credentials& c) {
      std::lock_guard<std::mutex> g(m);
      taken.push_back(c);
    });
    ASSERT_TRUE(listener.listening());
    Credentials c = make("OFFICE", "carol", "new password", false, false);
    EXPECT_TRUE(handover(sock, c));
    // A second client is served as well: the listener keeps accepting after the first set.
    EXPECT_TRUE(handover(sock, make("", "alice", "again", false, false)));

    // A message that is not credentials is dropped unanswered.
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", sock.c_str());
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(write(fd, "garbage", 7), 7);
    shutdown(fd, SHUT_WR);
    char answer[8];
    // No answer is written: the read sees only the listener closing the connection.
    EXPECT_EQ(read(fd, answer, sizeof answer), 0);
    close(fd);
  }
  // The listener's destructor has joined its thread, so no more sets can arrive.
  std::lock_guard<std::mutex> g(m);
  ASSERT_EQ(taken.size(), 2u);
  EXPECT_TRUE(same(taken[0], make("OFFICE", "carol", "new password", false, false)));
  EXPECT_EQ(taken[1].password, "again");
  // Gone with the listener.
  EXPECT_NE(access(sock.c_str(), F_OK), 0);
  // With no socket left, handover fails when it connects.
  EXPECT_FALSE(handover(sock, make("", "alice", "x", false, false)));
}

TEST(Handover, StateFile) {
  TempDir dir;
  const std::string state = statefile(dir.path(), 7);
  // A missing state file counts as not refused.
  EXPECT_FALSE(readrefused(state));  // none yet: not stopped
  ASSERT_TRUE(writestate(state, true));
  EXPECT_TRUE(readrefused(state));
  EXPECT_EQ(test::readfile(state), "refused\n");
  ASSERT_TRUE(writestate(state, false));
  EXPECT_FALSE(readrefused(state));
  // Only the state file remains: writing it leaves no ".new" file behind.
  EXPECT_EQ(test::listdir(dir.path()), std::vector<std::string>{"drive-7.state"});
}

}  // namespace
}  // namespace tavu::drive
