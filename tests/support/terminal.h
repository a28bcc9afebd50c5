// A real terminal for end-to-end tests: a tmux server of its own running one
// command in a window of a fixed size.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "support/process.h"

namespace tavu::test {

// The lines of a text, without their line feeds.
std::vector<std::string> splitlines(const std::string& text);
// The text without trailing blanks and carriage returns.
std::string rtrim(std::string s);
// Seconds on a clock that only goes forward.
double now();

class Terminal {
 public:
  // Runs the shell command in a window of 80 columns and the given rows,
  // started in dir (which also receives the tmux configuration).
  Terminal(int rows, const std::string& command, const std::string& dir);
  ~Terminal();
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  // The visible rows, trailing blanks dropped.
  std::vector<std::string> screen(bool escapes = false);
  // Names as tmux knows them: "x", "Escape", "End", "PPage", "C-c"...
  void keys(const std::string& name);
  // Bytes exactly as a terminal sends them.
  void bytes(const std::string& data);
  // Waits (up to 15 s) until the screen satisfies the test.
  bool waitfor(const std::function<bool(const std::vector<std::string>&)>& test);
  // The screen, one "|row" a line, for failure messages.
  std::string dump();
  // The process the window runs (the shell that runs the command).
  std::string panepid();

 private:
  RunResult tmux(std::vector<std::string> args);

  int rows_;
  std::string socket_;
  bool started_ = false;
  static inline int count_ = 0;
};

}  // namespace tavu::test
