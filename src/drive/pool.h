// The drive server's connections to the file server: a Remote whose calls
// run side by side in workers (worker.h), each a process with an SMB
// connection of its own (libsmbclient's contexts must not run in parallel
// threads of one process), fed over a pair of pipes.
//
// Lane 0 carries every request by path (attributes, listings, changes of
// names and folders): they never wait behind a file's data. The other lanes
// carry the open files: a file is opened on the lane with the fewest files
// open and stays there (its handle lives in that worker's connection); a
// lane answers one request at a time.
//
// A worker that dies (or does not answer within kLaneWaitMs) is stopped;
// its calls fail with EIO, its files stay broken until they are closed, and
// the next call on the lane starts a new one.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "drive/channel.h"
#include "drive/remote.h"

namespace tavu::drive {

constexpr size_t kFileLanes = 2;
constexpr int kLaneWaitMs = 60000;

// The window of each file lane (channel.h): a read or write of up to half
// of it goes through it.
constexpr size_t kWindowBytes = 2 << 20;

// Starts lane `lane`'s worker reading requests from `in` and writing
// answers to `out`; it owns both descriptors from then on (the caller's
// copies must be closed). The window is mapped shared before the call, so
// that a worker forked in it sees the same memory. Returns the worker's
// pid, 0 for a worker that is not a process of its own (a thread, in
// tests), or -1.
using Spawn = std::function<pid_t(size_t lane, int in, int out, Window window)>;

class Pool : public Remote {
 public:
  // New credentials (handover.h's message) for every worker's next logon:
  // each running worker gets them before its next request.
  virtual void hand(const std::string& message) = 0;
};

// Starts lane 0's worker at once, the others when a file is first opened
// on them.
std::unique_ptr<Pool> pool(Spawn spawn);

}  // namespace tavu::drive
