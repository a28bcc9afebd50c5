// Runs the built executable (or any program) and collects what it did.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace tavu::test {

struct RunResult {
  int status = -1;  // exit status, or 128 + signal
  std::string out;  // standard output
  std::string err;  // standard error
};

struct RunOptions {
  std::string cwd;                          // empty: the current directory
  std::map<std::string, std::string> env;   // added to (or replacing) the environment
  std::string input;                        // standard input; /dev/null when empty
  int timeout_seconds = 60;                 // killed after this long (status 137)
};

RunResult run(const std::vector<std::string>& argv, const RunOptions& options = {});

// The executable under test: $TAVU_EXE.
std::string tavuexe();
// Runs $TAVU_EXE with the arguments.
RunResult runtavu(const std::vector<std::string>& args, const RunOptions& options = {});

}  // namespace tavu::test

namespace tavu::test {
// Copies $TAVU_EXE into dir as "tavu" (so its settings file and log land in
// dir) and returns the copy's path.
std::string installtavu(const std::string& dir);
}  // namespace tavu::test
