/*
 * Small file and process helpers shared by the tests: a self-removing temporary folder, whole-file
 * reads and writes, sorted listings, and a forked child with a time limit.
 */
#include "support/testsupport.h"

#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace tavu::test {

TempDir::TempDir() {
  std::filesystem::path base = std::filesystem::temp_directory_path();
  // create_directory fails on an existing name, so a clash moves to the next candidate; the index
  // i keeps names distinct even when rand repeats.
  for (int i = 0; i < 1000; ++i) {
    std::filesystem::path p = base / ("tavu-test-" + std::to_string(std::rand()) + "-" + std::to_string(i));
    std::error_code ec;
    if (std::filesystem::create_directory(p, ec)) {
      path_ = p.generic_string();
      return;
    }
  }
  throw std::runtime_error("cannot make a temporary directory");
}

TempDir::~TempDir() {
  std::error_code ec;
  // Errors are swallowed so the destructor never throws.
  std::filesystem::remove_all(path_, ec);
}

std::string readfile(const std::string& path) {
  // A missing or unreadable file reads as an empty string.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void writefile(const std::string& path, const std::string& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << data;
}

std::vector<std::string> listdir(const std::string& path) {
  std::vector<std::string> names;
  std::error_code ec;
  // An unreadable or missing folder gives an empty list.
  for (const auto& entry : std::filesystem::directory_iterator(path, ec))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

bool exists(const std::string& path) {
  std::error_code ec;
  // symlink_status does not follow links, so a dangling link still counts.
  return std::filesystem::exists(std::filesystem::symlink_status(path, ec));
}

int errof(int result) { return result == 0 ? 0 : errno; }

#ifndef _WIN32
int inchild(const std::function<int()>& fn, unsigned seconds) {
  // Flushing first keeps buffered output from being written by both parent and child.
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    // When fn hangs, SIGALRM kills the child, WIFEXITED is false and the parent returns -1.
    alarm(seconds);
    _exit(fn());
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}
#endif

}  // namespace tavu::test
