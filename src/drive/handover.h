// New credentials for a running drive server, and the drive's state where
// status reads it. Both live beside the session table, in the user's own
// run-time folder (mode 0700):
//   drive-<pid>.state   one line: "ok", or "refused" while the drive has
//                       stopped after refused logons (status then shows
//                       the letter "Unavailable"); replaced whole
//   drive-<pid>.sock    a Unix socket: a run of the same user (checked
//                       with SO_PEERCRED) sends credentials
//                       (encodecredentials) and gets "ok\n" once the
//                       drive took them
// The server makes both at start and removes them when it ends; a
// disconnect removes those of a server that was killed.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <thread>

#include "drive/credentials.h"

namespace tavu::drive {

std::string statefile(const std::string& rundir, pid_t pid);
std::string socketfile(const std::string& rundir, pid_t pid);

// Writes the state ("ok" or "refused"); false when it can't be written.
bool writestate(const std::string& file, bool refused);
// Whether the state file says the drive stopped after refused logons.
bool readrefused(const std::string& file);

// Hands credentials to the server listening at the socket: true once it
// took them (within a few seconds).
bool handover(const std::string& socket, const Credentials& c);

// The server's side: a thread that takes credentials from the socket and
// passes each set it receives to take (on its own thread).
class Listener {
 public:
  using Take = std::function<void(const Credentials&)>;
  Listener(std::string socket, Take take);
  ~Listener();
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;
  bool listening() const { return fd_ >= 0; }

 private:
  void loop();
  void serveone(int client);

  std::string path_;
  Take take_;
  int fd_ = -1;
  int wake_[2] = {-1, -1};
  std::thread thread_;
};

}  // namespace tavu::drive
