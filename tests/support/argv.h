// A mutable argument vector for the command-line passes, which rewrite a
// leading '-' in place.
#pragma once

#include <string>
#include <vector>

namespace tavu::test {

class Argv {
 public:
  Argv(std::initializer_list<std::string> args) : store_{"tavu"} {
    store_.insert(store_.end(), args.begin(), args.end());
    for (auto& s : store_) ptrs_.push_back(s.data());
    ptrs_.push_back(nullptr);
  }
  explicit Argv(const std::vector<std::string>& args) : store_{"tavu"} {
    store_.insert(store_.end(), args.begin(), args.end());
    for (auto& s : store_) ptrs_.push_back(s.data());
    ptrs_.push_back(nullptr);
  }
  Argv(const Argv&) = delete;
  Argv& operator=(const Argv&) = delete;

  int argc() const { return static_cast<int>(store_.size()); }
  char** argv() { return ptrs_.data(); }

 private:
  std::vector<std::string> store_;
  std::vector<char*> ptrs_;
};

}  // namespace tavu::test
