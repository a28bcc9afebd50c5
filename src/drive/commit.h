// The commit step between a connecting run and the drive server it starts:
// a drive lasts only when its connection is recorded.
//
// The run holds one end of a socket pair (a pipe that raises no SIGPIPE),
// the server the other.
// The server serves its folder at once (the run checks that it answers),
// but keeps it only once the run has written one byte on the pipe, which it
// does after the session table's row is on disk. When the pipe ends without
// that byte (the run failed to record the connection, or died), the server
// looks in the session table itself: a row with its own folder and pid
// means the run died after recording it, and it serves on; without one it
// detaches the folder (which ends its serving loop) and removes it.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <string>

namespace tavu::drive {

inline constexpr char kConfirmByte = 'c';

// Server side: watches the pipe in a thread of its own (see above). When the
// server gives the folder up, *abandoned is set before the folder is
// detached; it must outlive the process's serving.
void awaitconfirm(int fd, const std::string& folder, std::atomic<bool>* abandoned);

// Whether the session table records the folder as served by the process.
bool recorded(const std::string& folder, pid_t pid);

}  // namespace tavu::drive
