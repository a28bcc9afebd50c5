/*
 * Each Terminal drives a tmux server of its own, reached through a socket named from the process
 * id and a per-process counter, so terminals in one run or in runs side by side never share a
 * server. The constructor starts a detached session "t" of 80 columns by the given rows running
 * the command; every later call (screen, keys, bytes, panepid, the destructor's kill-server) goes
 * through tmux(), which targets that socket. waitfor polls the captured screen every 30 ms until
 * the predicate holds.
 */
#include "support/terminal.h"

#include <gtest/gtest.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <sstream>

#include "support/testsupport.h"

namespace tavu::test {

std::vector<std::string> splitlines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string rtrim(std::string s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\r')) s.pop_back();
  return s;
}

double now() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

Terminal::Terminal(int rows, const std::string& command, const std::string& dir)
    : rows_(rows), socket_("tavu-term-" + std::to_string(getpid()) + "-" + std::to_string(++count_)) {
  // The status line off leaves every captured row to the command.
  writefile(dir + "/tmux.conf", "set -g status off\n");
  RunResult r = tmux({"-f", dir + "/tmux.conf", "new-session", "-d", "-x", "80", "-y",
                      std::to_string(rows), "-s", "t", "-c", dir, command});
  started_ = r.status == 0;
  EXPECT_TRUE(started_) << r.err;
}

Terminal::~Terminal() { tmux({"kill-server"}); }

std::vector<std::string> Terminal::screen(bool escapes) {
  std::vector<std::string> args{"capture-pane", "-p", "-t", "t"};
  if (escapes) args.push_back("-e");
  std::vector<std::string> rows = splitlines(tmux(args).out);
  // Pads with empty rows when the capture yields fewer lines, so index rows_ - 1 is always valid.
  rows.resize(static_cast<size_t>(rows_));
  for (auto& row : rows) row = rtrim(row);
  return rows;
}

void Terminal::keys(const std::string& name) { tmux({"send-keys", "-t", "t", name}); }

void Terminal::bytes(const std::string& data) {
  std::vector<std::string> args{"send-keys", "-t", "t", "-H"};
  // Two hex digits and the terminating NUL.
  char hex[4];
  for (unsigned char c : data) {
    std::snprintf(hex, sizeof hex, "%02x", c);
    args.push_back(hex);
  }
  tmux(args);
}

bool Terminal::waitfor(const std::function<bool(const std::vector<std::string>&)>& test) {
  double end = now() + 15;
  // A session that failed to start makes this return false at once instead of waiting 15 s.
  while (started_ && now() < end) {
    if (test(screen())) return true;
    usleep(30000);
  }
  return false;
}

std::string Terminal::dump() {
  std::string out;
  for (const auto& row : screen()) out += "|" + row + "\n";
  return out;
}

std::string Terminal::panepid() {
  return rtrim(splitlines(tmux({"display", "-p", "-t", "t", "#{pane_pid}"}).out).at(0));
}

RunResult Terminal::tmux(std::vector<std::string> args) {
  // TMUX is unset so a variable inherited from an enclosing tmux session does not reach this tmux.
  args.insert(args.begin(), {"env", "-u", "TMUX", "tmux", "-L", socket_});
  return run(args, {.timeout_seconds = 20});
}

}  // namespace tavu::test
