// /WAIT with the real executable: a server that comes up late, and one that
// never does.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <thread>

#include "support/process.h"
#include "support/smbd.h"
#include "support/testsupport.h"

namespace tavu::test {
namespace {

const std::string kShare = R"(\\127.0.0.1\share)";

class WaitForServer : public testing::Test {
 protected:
  void SetUp() override {
    port = freeport();
    ASSERT_NE(port, 0);
    exe = installtavu(dir.path());
    options = isolatedrun(dir, port);
  }

  RunResult tavu(const std::vector<std::string>& args) {
    std::vector<std::string> argv{exe};
    argv.insert(argv.end(), args.begin(), args.end());
    return run(argv, options);
  }

  TempDir dir;
  int port = 0;
  std::string exe;
  RunOptions options;
};

TEST_F(WaitForServer, ConnectSucceedsOnceTheServerComesUp) {
  auto connect = std::async(std::launch::async, [&] {
    return tavu({"x:", kShare, kAlice.password, std::string("/user:") + kAlice.name, "/WAIT=20"});
  });
  std::this_thread::sleep_for(std::chrono::seconds(3));
  Smbd late(port);
  if (!late.running()) {
    connect.wait();
    if (std::getenv("CI")) FAIL() << late.whynot();
    GTEST_SKIP() << late.whynot();
  }
  RunResult r = connect.get();
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out, "Drive X: is now connected to " + kShare +
                       "\n\nThe command was completed successfully\n"
                       "Drive X: is the folder " + dir.file("home/drives/X") + "\n");
  EXPECT_NE(readfile(dir.file("run/tavu/connections")).find("X:\t" + kShare), std::string::npos);
  EXPECT_EQ(tavu({"x:", "x", "/d"}).status, 0) << "and lets go of it while the server runs";
}

TEST_F(WaitForServer, NoServerFailsWhenTheTimeIsUp) {
  auto start = std::chrono::steady_clock::now();
  RunResult r = tavu({"x:", kShare, "secret", "/user:alice", "/WAIT=2"});
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(r.status, 53);
  EXPECT_EQ(r.out,
            "Error: (53) The given network path is not valid\n"
            "Check command-line arguments for for user \"alice\" : use Tavu /? for help\n \n");
  EXPECT_GE(took, std::chrono::milliseconds(1500)) << "it waited";
  EXPECT_LT(took, std::chrono::seconds(30)) << "and gave up";
}

}  // namespace
}  // namespace tavu::test
