// A bound on how long one request of the drive server may wait on a file
// server that does not answer. One operation can make several network
// requests, and reconnect attempts of its own. The watchdog, a second
// thread, watches the request in progress: once it has run for a second it
// looks every second at how many bytes the process's TCP connections have
// received and had acknowledged (TCP_INFO); when none moved for the
// deadline it shuts those connections down (nothing else: libsmbclient is
// not thread-safe and stays the main thread's alone), so that the request
// fails at once, and again every deadline while it still waits. A request
// that is receiving or sending, however slowly, is never cut.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

namespace tavu::drive {

constexpr int kDeadlineMs = 10000;
constexpr int kSampleMs = 1000;

// Shuts down every TCP connection the process holds open.
void cutsockets();
// Bytes received and acknowledged over every TCP connection of the process.
uint64_t tcpprogress();

class Watchdog {
 public:
  Watchdog();
  ~Watchdog();
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

  // One request in progress, for the length of the object's life.
  class Request {
   public:
    explicit Request(Watchdog& dog);
    ~Request();
    Request(const Request&) = delete;
    Request& operator=(const Request&) = delete;
    // Whether the connection was cut while this request waited.
    bool cut() const { return dog_.cuts_.load() != cutsbefore_; }

   private:
    Watchdog& dog_;
    uint64_t cutsbefore_;
  };

  // How many times connections were cut so far.
  uint64_t cuts() const { return cuts_.load(); }

 private:
  void watch();

  std::mutex lock_;
  std::condition_variable wake_;
  bool stopping_ = false;
  bool idle_ = false;  // waiting for a request to start
  int64_t since_ = 0;  // start of the request in progress (ms), 0 for none
  uint64_t requests_ = 0;
  std::atomic<uint64_t> cuts_{0};
  std::thread thread_;
};

}  // namespace tavu::drive
