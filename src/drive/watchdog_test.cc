#include "drive/watchdog.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "support/testsupport.h"

namespace tavu::drive {
namespace {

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
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return 3;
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
