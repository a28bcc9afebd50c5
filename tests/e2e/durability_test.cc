// The real executable's system calls, traced with strace: every file it
// replaces (the settings file, the session table, the profile) has its new
// contents synced to the disk before the rename that puts them in place, so
// a crash or power loss leaves the old file or the new one, never an empty
// or a cut-short one.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include "support/process.h"
#include "support/testsupport.h"

namespace tavu::test {
namespace {

// One traced call: its name, its arguments as strace printed them (file
// descriptors annotated with their paths by -y) and its result.
struct Call {
  std::string name;
  std::string args;
  long result = -1;
};

std::vector<Call> parsetrace(const std::string& text) {
  static const std::regex line(R"(^(?:\d+ +)?(\w+)\((.*)\) += (-?\d+))");
  std::vector<Call> calls;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string l = text.substr(pos, end - pos);
    pos = end + 1;
    std::smatch m;
    if (std::regex_search(l, m, line)) calls.push_back({m[1], m[2], std::stol(m[3])});
  }
  return calls;
}

// The descriptors of the arguments: number and annotated path, in order.
std::vector<std::pair<int, std::string>> fds(const std::string& args) {
  static const std::regex fd(R"((\d+)<([^>]*)>)");
  std::vector<std::pair<int, std::string>> out;
  for (std::sregex_iterator it(args.begin(), args.end(), fd), end; it != end; ++it)
    out.emplace_back(std::stoi((*it)[1]), (*it)[2]);
  return out;
}

std::vector<std::string> quoted(const std::string& args) {
  static const std::regex q(R"re("([^"]*)")re");
  std::vector<std::string> out;
  for (std::sregex_iterator it(args.begin(), args.end(), q), end; it != end; ++it)
    out.push_back((*it)[1]);
  return out;
}

std::string folderof(const std::string& path) { return path.substr(0, path.rfind('/')); }

// The path a successful rename put in place, or "".
std::string renamedto(const Call& c) {
  if (c.result != 0) return {};
  std::vector<std::string> names = quoted(c.args);
  if (c.name == "rename" && names.size() == 2) return names[1];
  if ((c.name == "renameat" || c.name == "renameat2") && names.size() == 2) {
    if (names[1].starts_with("/")) return names[1];
    auto dirs = fds(c.args);
    return dirs.size() == 2 ? dirs[1].second + "/" + names[1] : std::string();
  }
  return {};
}

bool iswrite(const std::string& name) {
  return name == "write" || name == "writev" || name == "pwrite64" || name == "pwritev";
}
bool issync(const std::string& name) { return name == "fsync" || name == "fdatasync"; }

// Checks the trace for a file put in place by a rename: the last data
// written into its folder before the rename (its new contents, in a
// temporary file) was synced through the same descriptor, after that write
// and before the rename. Returns "" or what went wrong.
std::string syncedbeforerename(const std::vector<Call>& calls, const std::string& file) {
  // strace names files by their real paths.
  char* real = realpath(folderof(file).c_str(), nullptr);
  if (!real) return "no folder for " + file;
  const std::string target = real + file.substr(file.rfind('/'));
  std::free(real);
  size_t rename = calls.size();
  for (size_t i = 0; i < calls.size(); ++i)
    if (renamedto(calls[i]) == target) rename = i;
  if (rename == calls.size()) return "no rename to " + target;

  size_t written = calls.size();
  int fd = -1;
  for (size_t i = rename; i-- > 0;) {
    if (!iswrite(calls[i].name) || calls[i].result <= 0) continue;
    auto f = fds(calls[i].args);
    if (f.empty() || folderof(f[0].second) != folderof(target) || f[0].second == target ||
        f[0].second.ends_with(".lock"))
      continue;
    written = i;
    fd = f[0].first;
    break;
  }
  if (written == calls.size()) return "no new contents written for " + target;

  for (size_t i = written + 1; i < rename; ++i) {
    auto f = fds(calls[i].args);
    if (f.empty() || f[0].first != fd) continue;
    if (calls[i].name == "close") break;  // closed unsynced
    if (issync(calls[i].name) && calls[i].result == 0) return {};
  }
  return "the contents of " + target + " were not synced before the rename";
}

class Durability : public testing::Test {
 protected:
  void SetUp() override {
    if (run({"strace", "-V"}).status != 0) {
      if (std::getenv("CI")) FAIL() << "strace is not installed";
      GTEST_SKIP() << "strace is not installed";
    }
    exe = installtavu(bin.path());
    mkdir(tables.file("run").c_str(), 0700);
    mkdir(tables.file("state").c_str(), 0700);
    options.cwd = bin.path();
    options.env = {{"XDG_RUNTIME_DIR", tables.file("run")},
                   {"XDG_STATE_HOME", tables.file("state")},
                   {"TAVU_SMB_PORT", "1"}};
  }

  // Runs the executable under strace; returns its calls.
  std::vector<Call> traced(const std::vector<std::string>& args) {
    const std::string trace = tables.file("trace");
    std::vector<std::string> argv{"strace", "-f", "-y", "-qq", "-o", trace, "-e",
                                  "trace=openat,open,creat,write,writev,pwrite64,pwritev,fsync,"
                                  "fdatasync,close,rename,renameat,renameat2",
                                  exe};
    argv.insert(argv.end(), args.begin(), args.end());
    RunResult r = run(argv, options);
    EXPECT_EQ(r.status, 0) << r.err;
    return parsetrace(readfile(trace));
  }

  TempDir bin;
  TempDir tables;
  std::string exe;
  RunOptions options;
};

TEST_F(Durability, SettingsFileIsSyncedBeforeTheRename) {
  // A new file, then a change to an existing one.
  for (const char* sw : {"/q", "/v"}) {
    std::vector<Call> calls = traced({sw});
    EXPECT_EQ(syncedbeforerename(calls, bin.file("tavu.ini")), "") << sw;
  }
  EXPECT_EQ(readfile(bin.file("tavu.ini")),
            "[Config]\r\nQuietMode=False\r\nLogEvents=True\r\nPersistentConnections=False\r\n");
}

TEST_F(Durability, ConnectionTablesAreSyncedBeforeTheRename) {
  mkdir(tables.file("run/tavu").c_str(), 0700);
  mkdir(tables.file("state/tavu").c_str(), 0700);
  writefile(tables.file("run/tavu/connections"), "tavu-connections 1\nE:\t\\\\srv\\data\t\n");
  writefile(tables.file("state/tavu/remembered"), "tavu-remembered 1\nE:\t\\\\srv\\data\t\n");
  // Without persistent connections a disconnect rewrites both tables.
  std::vector<Call> calls = traced({"e:", "x", "/d"});
  EXPECT_EQ(syncedbeforerename(calls, tables.file("run/tavu/connections")), "");
  EXPECT_EQ(syncedbeforerename(calls, tables.file("state/tavu/remembered")), "");
  EXPECT_EQ(readfile(tables.file("run/tavu/connections")), "tavu-connections 1\n");
  EXPECT_EQ(readfile(tables.file("state/tavu/remembered")), "tavu-remembered 1\n");
}

}  // namespace
}  // namespace tavu::test
