// What the system tells about drive servers and their mounts, read without
// ever touching a mounted folder (a folder can block on a lost server):
// the mount table and the process table. Also the places of the folders.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace tavu::drive {

// The file-system type drive servers mount with.
inline constexpr char kFsType[] = "fuse.tavu";

// A field of the mount table with its octal escapes (\040 for a blank...)
// undone.
std::string unescapemount(std::string_view field);

// Whether a /proc/self/mountinfo text holds a drive server's mount at the
// folder.
bool hasmount(std::string_view mountinfo, const std::string& folder);

// The start time (field 22, clock ticks after boot) of a /proc/<pid>/stat
// line; 0 when the line can't be read.
uint64_t starttimeof(std::string_view statline);

// The start time of a running process, 0 when there is none: with the pid it
// tells the drive server from a later process that got the same pid.
uint64_t processstart(pid_t pid);

// The folder as the mount table names it: its parent with every symbolic
// link resolved (the folder itself is never looked at: a mount there may
// belong to a server that does not answer). Unchanged when the parent
// can't be resolved.
std::string resolvedfolder(const std::string& folder);

// Whether the drive server still runs / its mount is in the mount table
// (the folder compared by its resolved path).
bool running(pid_t pid, uint64_t start);
bool mounted(const std::string& folder);

// Where the letters' folders live: $TAVU_DRIVES when it is an absolute path,
// else ~/drives; empty when there is no home folder.
std::string drivesdir();

}  // namespace tavu::drive
