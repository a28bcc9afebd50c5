// Shared pieces of the unit and end-to-end tests.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "support/env.h"

namespace tavu::test {

// A fresh directory under the system's temporary folder, removed with
// everything in it when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

std::string readfile(const std::string& path);
void writefile(const std::string& path, const std::string& data);
// The names in a folder, sorted.
std::vector<std::string> listdir(const std::string& path);
// Whether something (a symbolic link included) is at the path.
bool exists(const std::string& path);
// The errno of a call that returns 0 on success.
int errof(int result);

#ifndef _WIN32
// Runs fn in a child process that a stuck call can't hold up for more than
// seconds; returns fn's result, or -1 when the child did not end by itself.
int inchild(const std::function<int()>& fn, unsigned seconds = 5);
#endif

}  // namespace tavu::test
