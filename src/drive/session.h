// The drive's logon, kept sound over the drive's life: a Remote that passes
// each call on to the one below it (the SMB connection) and deals with what
// happens to a logon in days of use.
//
// Refused logons. When the server refuses the drive's logon (a changed
// password, an account locked, disabled or expired, a Kerberos ticket that
// ended), the drive logs on once more after dropping its connections; when
// that is refused too, it stops: every call fails at once with EACCES and
// nothing is sent, until the credentials change (new ones handed over by a
// run, or the Kerberos credentials cache changed). At most kMaxRefusals
// refused logons in all, however many calls are made. The Gate holds that
// state for the whole drive.
//
// Lost connections. A call that finds the connection dead drops it (the
// next call logs on afresh) and is made once more where that can do no
// harm: reads, listings, attributes, writes at an offset, truncation,
// times. A create, mkdir, rename, unlink or rmdir whose first try may have
// reached the server is checked first: done already counts as done.
//
// Open files. A file whose server handle belonged to a connection that was
// lost is opened again by its path after the new logon, when the path
// still names the same file (same file id); otherwise that file's calls
// fail with EIO until it is closed, and nothing else is held up by it.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "drive/remote.h"

namespace tavu::drive {

constexpr int kMaxRefusals = 2;

// What the session needs of the connection below the Remote.
class Link {
 public:
  virtual ~Link() = default;
  // Drops every connection: the next call logs on afresh.
  virtual void drop() = 0;
  // Whether a connection the server let in is open now.
  virtual bool connected() = 0;
  // A number that changes with every new logon the server accepted.
  virtual uint64_t generation() = 0;
  // Whether the credentials changed since the last call (new ones handed
  // over, or, only looked at while stopped, the Kerberos credentials cache
  // changed); from then on they are the ones used.
  virtual bool renewed(bool stopped) = 0;
  // Whether the Kerberos ticket the connection logged on with has ended:
  // the server then ends the session, and its calls fail with EINVAL.
  virtual bool ticketended() { return false; }
};

// The drive's refused-logon state: whether it may log on at all.
class Gate {
 public:
  // Told about every change of blocked(): true when the drive stops.
  using Report = std::function<void(bool blocked)>;
  // shared: where the count lives when several processes of the drive
  // (its workers, each with a connection of its own) share it; null: here.
  explicit Gate(Report report = {}, std::atomic<int>* shared = nullptr)
      : report_(std::move(report)), count_(shared ? *shared : own_) {}

  bool blocked() const { return count_.load() >= kMaxRefusals; }
  // Counts one refused logon.
  void refused();
  // A logon was accepted, or the credentials changed: the count starts over.
  void reset();
  int refusals() const { return count_.load(); }

 private:
  Report report_;
  std::atomic<int> own_{0};
  std::atomic<int>& count_;
};

// Whether an errno, from a call made while no connection was open, means a
// refused logon.
bool logonrefusal(int err);

class Session : public Remote {
 public:
  // cuts: how many times the watchdog cut the connections so far (a call
  // that was cut is not made again: the server did not answer).
  using Cuts = std::function<uint64_t()>;
  Session(Remote& inner, Link& link, Gate& gate, Cuts cuts = {});
  ~Session() override;

  int stat(const std::string& path, struct stat* st) override;
  int list(const std::string& path, const ListFn& each) override;
  int open(const std::string& path, int flags, mode_t mode, uint64_t* fh) override;
  ssize_t read(uint64_t fh, char* buf, size_t size, off_t offset) override;
  ssize_t write(uint64_t fh, const char* buf, size_t size, off_t offset) override;
  int truncate(uint64_t fh, off_t size) override;
  int close(uint64_t fh) override;
  int unlink(const std::string& path) override;
  int mkdir(const std::string& path, mode_t mode) override;
  int rmdir(const std::string& path) override;
  int rename(const std::string& from, const std::string& to) override;
  int utimes(const std::string& path, const struct timeval times[2]) override;
  int setreadonly(const std::string& path, bool readonly) override;
  int statvfs(const std::string& path, struct statvfs* st) override;

 private:
  // An open file: the handle below, and what it takes to open it again.
  struct File {
    uint64_t inner = 0;
    std::string path;
    int flags = 0;
    ino_t ino = 0;  // the file's id on the server, 0 when unknown
    uint64_t generation = 0;
    bool broken = false;
  };

  // One call: gated, retried after a lost connection when safe (again()
  // decides what a second try does: repeat, or check first).
  template <typename Fn>
  auto call(Fn fn) -> decltype(fn());
  template <typename Fn, typename Again>
  auto call(Fn fn, Again again) -> decltype(fn());
  // After a failed call: whether it was a refused logon (counted).
  bool refusal(long r);
  // A call on an open file's handle, with the file opened again first when
  // its connection was lost.
  template <typename Fn>
  long filecall(uint64_t fh, Fn fn);
  bool reopen(File& f);
  int opened(const std::string& path, int flags, uint64_t inner, uint64_t* fh);

  Remote& inner_;
  Link& link_;
  Gate& gate_;
  Cuts cuts_;
  std::map<uint64_t, File> files_;
  uint64_t lastid_ = 0;
  struct Looked {
    std::string path;
    ino_t ino = 0;
    uint64_t generation = 0;
  } looked_;  // the last name looked up
};

}  // namespace tavu::drive
