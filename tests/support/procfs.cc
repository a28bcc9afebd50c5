#include "support/procfs.h"

#include <dirent.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <sstream>

#include "support/testsupport.h"

namespace tavu::test {

// mountinfo: "id parent dev root mountpoint options ... - fstype source ...".
std::vector<MountRow> mounttable() {
  std::istringstream table(readfile("/proc/self/mountinfo"));
  std::vector<MountRow> rows;
  std::string line;
  while (std::getline(table, line)) {
    std::istringstream f(line);
    std::string id, parent, dev, root, word;
    MountRow row;
    f >> id >> parent >> dev >> root >> row.point;
    while (f >> word && word != "-") {
    }
    f >> row.type >> row.source;
    rows.push_back(std::move(row));
  }
  return rows;
}

std::string mountof(const std::string& folder) {
  // The last line for a folder is what is mounted on top.
  std::string found;
  for (const MountRow& row : mounttable())
    if (row.point == folder) {
      found = row.type;
      found += ' ';
      found += row.source;
    }
  return found;
}

bool drivemountedat(const std::string& folder) {
  return mountof(folder).rfind("fuse.tavu ", 0) == 0;
}

bool processgone(pid_t pid) {
  const std::string stat = readfile("/proc/" + std::to_string(pid) + "/stat");
  const size_t close = stat.rfind(')');
  return close == std::string::npos || stat.compare(close, 3, ") Z") == 0;
}

std::vector<pid_t> sessionsof(const std::vector<pid_t>& pids) {
  std::set<pid_t> sessions;
  for (pid_t pid : pids) {
    // After the name: the state, the parent, the process group, the session.
    const std::string stat = readfile("/proc/" + std::to_string(pid) + "/stat");
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream fields(stat.substr(close + 1));
    std::string state;
    pid_t parent = 0, group = 0, session = 0;
    if (fields >> state >> parent >> group >> session && session > 0) sessions.insert(session);
  }
  return {sessions.begin(), sessions.end()};
}

std::vector<pid_t> processeswith(const std::string& entry) {
  // Entries are NUL-terminated; NULs on both sides make the match whole.
  // (Built by appending: GCC 12 at -O3 misreads operator+ here.)
  std::string wanted(1, '\0');
  wanted += entry;
  wanted += '\0';
  std::vector<pid_t> pids;
  DIR* proc = opendir("/proc");
  while (struct dirent* e = proc ? readdir(proc) : nullptr) {
    const std::string name = e->d_name;
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = static_cast<pid_t>(std::stol(name));
    if (pid == getpid() || processgone(pid)) continue;
    std::string env(1, '\0');
    env += readfile("/proc/" + name + "/environ");
    if (env.find(wanted) != std::string::npos) pids.push_back(pid);
  }
  if (proc) closedir(proc);
  return pids;
}

uint64_t checksum(const std::string& path, size_t* size) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> buf(1 << 20);
  uint64_t h = 1469598103934665603ull;
  *size = 0;
  while (in) {
    in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
    for (std::streamsize i = 0; i < in.gcount(); ++i) {
      h ^= static_cast<unsigned char>(buf[static_cast<size_t>(i)]);
      h *= 1099511628211ull;
    }
    *size += static_cast<size_t>(in.gcount());
  }
  return h;
}

}  // namespace tavu::test
