// Running the Windows executables under Wine from the native test program.
//
// Environment (set by scripts/test-windows.sh):
//   TAVU_WIN_EXE      the Windows tavu.exe
//   TAVU_WIN_PWTOOL   the Windows pwtool.exe
//   TAVU_EXE          the POSIX tavu, for comparisons
//   TAVU_PWTOOL       the POSIX pwtool, for comparisons
// Wine itself takes WINEPREFIX, WINEDEBUG and WINEDLLOVERRIDES from the
// environment the test program was started with.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/process.h"
#include "support/testsupport.h"

namespace tavu::test {

// The path an environment variable names; fails the test when it is unset.
inline std::string envpath(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !*v) {
    ADD_FAILURE() << name << " is not set (run scripts/test-windows.sh)";
    return "/nonexistent";
  }
  return v;
}

// The Windows name of a Unix path, through Wine's Z: drive.
inline std::string zpath(const std::string& unixpath) {
  std::string p = "Z:" + unixpath;
  for (char& c : p)
    if (c == '/') c = '\\';
  return p;
}

// Windows line ends to Unix ones, for comparing texts whose line ends are
// checked elsewhere.
inline std::string lf(std::string s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i)
    if (!(s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n')) out += s[i];
  return out;
}

// The POSIX build's output without the line that names a drive's folder,
// which only that build prints.
inline std::string withoutfolder(const std::string& s) {
  std::string out;
  size_t pos = 0;
  while (pos < s.size()) {
    size_t end = s.find('\n', pos);
    end = end == std::string::npos ? s.size() : end + 1;
    std::string line = s.substr(pos, end - pos);
    if (!(line.starts_with("Drive ") && line.find(": is the folder ") == 7)) out += line;
    pos = end;
  }
  return out;
}

inline RunResult wine(const std::string& exe, const std::vector<std::string>& args,
                      const RunOptions& options = {}) {
  std::vector<std::string> argv{"wine", exe};
  argv.insert(argv.end(), args.begin(), args.end());
  return run(argv, options);
}

// Copies the Windows tavu.exe into dir, so that its tavu.ini and tavu.csv
// land there; returns the copy's path.
inline std::string installwintavu(const std::string& dir) {
  std::filesystem::path to = std::filesystem::path(dir) / "tavu.exe";
  std::filesystem::copy_file(envpath("TAVU_WIN_EXE"), to,
                             std::filesystem::copy_options::overwrite_existing);
  return to.string();
}

// Options for a native run of the POSIX build that stays inside dir and
// never reaches a server.
inline RunOptions nativeoptions(const std::string& dir) {
  std::filesystem::create_directories(dir + "/run");
  std::filesystem::permissions(dir + "/run", std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::replace);
  RunOptions o;
  o.cwd = dir;
  o.env = {{"XDG_RUNTIME_DIR", dir + "/run"},
           {"XDG_STATE_HOME", dir + "/state"},
           {"HOME", dir},
           {"TAVU_SMB_PORT", "1"},
           // The byte locale: the report's bullet is then 0xFE, as the
           // Windows build prints it.
           {"LC_ALL", "C"}};
  return o;
}

}  // namespace tavu::test
