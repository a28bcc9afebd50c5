// What the kernel tells of this machine's mounts and processes, and of a
// file's bytes: the end-to-end tests' view of what a run left behind.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace tavu::test {

// One line of /proc/self/mountinfo.
struct MountRow {
  std::string point;   // where it is mounted (blanks written as \040)
  std::string type;    // "fuse.tavu", "tmpfs", ...
  std::string source;  // "//127.0.0.1/share", ...
};

std::vector<MountRow> mounttable();
// "type source" of the mount at the folder, or "" when nothing is mounted
// there.
std::string mountof(const std::string& folder);
// Whether a drive (type fuse.tavu) is mounted at the folder.
bool drivemountedat(const std::string& folder);

// The live processes (zombies aside, this one aside) whose environment
// holds the entry, e.g. "XDG_RUNTIME_DIR=/tmp/x".
std::vector<pid_t> processeswith(const std::string& entry);
// Whether the process has ended (gone, or a zombie).
bool processgone(pid_t pid);
// The sessions the processes belong to, each once (those that ended
// meanwhile left out).
std::vector<pid_t> sessionsof(const std::vector<pid_t>& pids);

// FNV-1a of a file's bytes; *size gets its length.
uint64_t checksum(const std::string& path, size_t* size);

}  // namespace tavu::test
