// tavu_test_relay <listen-port> <target-port> <bytes-per-second>: the
// throttled relay of support/relay.h as a program of its own, for benchmark
// scripts. Runs until killed.
#include <cstdio>
#include <cstdlib>

#include "support/relay.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: tavu_test_relay <listen-port> <target-port> <bytes-per-second>\n");
    return 2;
  }
  int listen = std::atoi(argv[1]);
  int target = std::atoi(argv[2]);
  unsigned long long rate = std::strtoull(argv[3], nullptr, 10);
  if (listen < 0 || listen > 65535 || target <= 0 || target > 65535 || rate == 0) {
    std::fprintf(stderr, "tavu_test_relay: ports 0-65535 (listen; 0 for any) and a rate above 0\n");
    return 2;
  }
  tavu::test::Relay relay(target, rate, listen);
  if (!relay.running()) {
    std::perror("tavu_test_relay: cannot listen");
    return 1;
  }
  std::printf("port %d\n", relay.port());
  std::fflush(stdout);
  relay.wait();
  return 0;
}
