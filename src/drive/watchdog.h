// A bound on how long one request of the drive server may wait on the file
// server. libsmbclient has a time-out per network request, but one
// operation can make several requests, and reconnect attempts of its own,
// each waiting out its time-out. The watchdog, a second thread, watches the
// request in progress; when it has run for longer than the deadline it
// shuts down the server's network sockets (nothing else: libsmbclient is
// not thread-safe and stays the main thread's alone), so that the request
// fails at once, and again every deadline while it still waits.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

namespace tavu::drive {

constexpr int kDeadlineMs = 10000;

// Shuts down every socket the process holds open.
void cutsockets();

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

 private:
  void watch();

  std::mutex lock_;
  std::condition_variable wake_;
  bool stopping_ = false;
  bool idle_ = false;  // waiting for a request to start
  int64_t since_ = 0;  // start of the request in progress (ms), 0 for none
  std::atomic<uint64_t> cuts_{0};
  std::thread thread_;
};

}  // namespace tavu::drive
