/*
 * Reads the mount table and the process table from /proc and parses them without touching any
 * mounted folder. hasmount walks mountinfo line by line, splits each at " - " and compares the
 * unescaped mount point and the file-system type; mounted feeds it this process's table and the
 * folder resolved through its parent. starttimeof takes a process's start time from its stat line;
 * processstart records it and running compares it again and rejects zombie and dead processes.
 * drivesdir chooses the folder where the letters' folders live.
 */
#include "drive/mounts.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/posix/base/file-posix.h"
#include "platform/posix/base/userdirs-posix.h"

namespace tavu::drive {

namespace {

bool octal(char c) { return c >= '0' && c <= '7'; }

// The whole of a small file of /proc.
std::string readproc(const std::string& path) {
  // Empty when the file can't be opened.
  std::string text;
  posix::Fd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.ok()) posix::readall(fd.get(), &text);
  return text;
}

// The n-th blank-separated field of a line (0-based), or empty.
std::string_view field(std::string_view line, int n) {
  // Fields are split at single blanks; the last field runs to the end of the line. For example,
  // field("a b c", 1) is "b", and asking for n past the end gives an empty view.
  size_t pos = 0;
  for (int i = 0;; ++i) {
    size_t end = line.find(' ', pos);
    if (i == n) return line.substr(pos, end == std::string_view::npos ? end : end - pos);
    if (end == std::string_view::npos) return {};
    pos = end + 1;
  }
}

}  // namespace

std::string unescapemount(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    // Three octal digits must follow the backslash, so "a\\04" and "\\089" are kept as written.
    if (text[i] == '\\' && i + 3 < text.size() + 0 && octal(text[i + 1]) && octal(text[i + 2]) &&
        octal(text[i + 3])) {
      // For example, "\\040" gives 4*8 = 32, a blank, and "\\134" gives 64+24+4 = 92, a backslash.
      out += static_cast<char>((text[i + 1] - '0') * 64 + (text[i + 2] - '0') * 8 +
                               (text[i + 3] - '0'));
      i += 3;
    } else {
      out += text[i];
    }
  }
  return out;
}

// mountinfo: "id parent major:minor root mountpoint options [optional...] -
// fstype source superoptions".
bool hasmount(std::string_view mountinfo, const std::string& folder) {
  size_t pos = 0;
  while (pos < mountinfo.size()) {
    size_t end = mountinfo.find('\n', pos);
    if (end == std::string_view::npos) end = mountinfo.size();
    std::string_view line = mountinfo.substr(pos, end - pos);
    pos = end + 1;
    size_t dash = line.find(" - ");
    if (dash == std::string_view::npos) continue;
    // The mount point is field 4 of the part before the separator, and the file-system type is the
    // first field after it.
    if (unescapemount(field(line, 4)) != folder) continue;
    if (field(line.substr(dash + 3), 0) == kFsType) return true;
  }
  return false;
}

uint64_t starttimeof(std::string_view line) {
  // The command name (field 2) is in parentheses and may hold anything.
  size_t close = line.rfind(')');
  // The last ')' is used because the command name itself may contain ')' or blanks.
  if (close == std::string_view::npos || close + 2 > line.size()) return 0;
  // After ") " comes field 3; the start time is field 22.
  std::string_view start = field(line.substr(close + 2), 22 - 3);
  uint64_t value = 0;
  if (start.empty()) return 0;
  for (char c : start) {
    // A value that is not all digits gives 0, the same as no value.
    if (c < '0' || c > '9') return 0;
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  return value;
}

uint64_t processstart(pid_t pid) {
  if (pid <= 0) return 0;
  return starttimeof(readproc("/proc/" + std::to_string(pid) + "/stat"));
}

bool running(pid_t pid, uint64_t start) {
  // A start of 0 means the process was never seen, so it never counts as running.
  if (pid <= 0 || start == 0) return false;
  std::string stat = readproc("/proc/" + std::to_string(pid) + "/stat");
  if (starttimeof(stat) != start) return false;
  // A killed server that nobody has collected yet is no server.
  size_t close = stat.rfind(')');
  // The state letter comes right after ") "; an empty or unreadable stat already failed the
  // start-time check above.
  return close + 2 < stat.size() && stat[close + 2] != 'Z' && stat[close + 2] != 'X';
}

std::string resolvedfolder(const std::string& folder) {
  size_t cut = folder.rfind('/');
  // A folder with no slash or with a trailing slash is returned as given, since it has no last
  // name to keep.
  if (cut == std::string::npos || cut + 1 == folder.size()) return folder;
  std::string parent = cut == 0 ? "/" : folder.substr(0, cut);
  char buf[PATH_MAX];
  if (!realpath(parent.c_str(), buf)) return folder;
  std::string path = buf;
  // Avoids "//X" when the parent resolves to the root.
  if (path != "/") path += '/';
  return path + folder.substr(cut + 1);
}

bool mounted(const std::string& folder) {
  return hasmount(readproc("/proc/self/mountinfo"), resolvedfolder(folder));
}

std::string drivesdir() {
  const char* named = std::getenv("TAVU_DRIVES");
  // Only an absolute value is taken; "drives", "./drives" and "~/drives" all fall back to the home
  // folder.
  if (named && named[0] == '/') return named;
  std::string home = posix::homedir();
  return home.empty() ? home : home + "/drives";
}

}  // namespace tavu::drive
