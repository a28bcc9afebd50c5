#include "drive/watchdog.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "support/testsupport.h"

namespace tavu::drive {
namespace {

// A TCP connection on loopback to a server that accepts it and then says
// nothing: fds[0] the client's end, fds[1] the server's.
bool serverthatneveranswers(int fds[2]) {
  int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr = {};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      listen(listener, 1) != 0 ||
      getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    return false;
  fds[0] = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fds[0] < 0 || connect(fds[0], reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
    return false;
  fds[1] = accept(listener, nullptr, nullptr);
  close(listener);
  return fds[1] >= 0;
}

// A request that starts on a drive that was idle for a while is watched
// like any other: a server that never answers is cut off at the deadline,
// and the caller gets its answer (the end of the connection) instead of
// waiting for ever. In a child process: the cut shuts down every socket of
// the process.
TEST(Watchdog, CutsARequestThatStartsAfterAnIdleWhile) {
  constexpr int kBoundMs = 3 * kDeadlineMs;
  int rc = test::inchild(
      [] {
        int fds[2];
        if (!serverthatneveranswers(fds)) return 3;
        Watchdog dog;
        usleep(300 * 1000);  // idle: no request yet
        Watchdog::Request request(dog);
        struct pollfd p = {fds[0], POLLIN, 0};
        if (poll(&p, 1, kBoundMs) != 1) return 1;  // never cut
        char c;
        if (read(fds[0], &c, 1) != 0) return 2;
        return request.cut() ? 0 : 4;
      },
      kBoundMs / 1000 + 5);
  EXPECT_EQ(rc, 0) << "1: the request was never cut";
}

}  // namespace
}  // namespace tavu::drive
