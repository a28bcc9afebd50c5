// A throttled TCP relay on 127.0.0.1: what a slow link between the client
// and the server looks like to both. Each byte that passes, in either
// direction, waits its turn so that no more than bytes_per_second go each
// way (counted over all connections together).
//
// Used by the end-to-end tests and, as the standalone program
// tavu_test_relay, by the benchmark scripts:
//   tavu_test_relay <listen-port> <target-port> <bytes-per-second>
// (listen-port 0: any free port, printed on standard output as "port N").
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

namespace tavu::test {

class Relay {
 public:
  // Listens on listen_port (0: a free one) and passes each connection on
  // to target_port. running() tells whether it could listen.
  Relay(int target_port, uint64_t bytes_per_second, int listen_port = 0);
  ~Relay();
  Relay(const Relay&) = delete;
  Relay& operator=(const Relay&) = delete;

  bool running() const { return listen_ >= 0; }
  int port() const { return port_; }
  // Bytes relayed so far, both directions together.
  uint64_t relayed() const { return relayed_.load(); }
  // Changes the rate (0 stops all traffic, as a link that went dead).
  void setrate(uint64_t bytes_per_second) { rate_.store(bytes_per_second); }
  // Runs until stopped (the standalone program's life).
  void wait() { if (thread_.joinable()) thread_.join(); }

 private:
  void loop();

  int listen_ = -1;
  int wake_[2] = {-1, -1};
  int target_ = 0;
  int port_ = 0;
  std::atomic<uint64_t> rate_;
  std::atomic<uint64_t> relayed_{0};
  std::thread thread_;
};

}  // namespace tavu::test
