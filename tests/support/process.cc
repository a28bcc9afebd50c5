#include "support/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

extern char** environ;

namespace tavu::test {

namespace {

void drain(int fd, std::string* into, bool* open) {
  char buf[4096];
  ssize_t n = read(fd, buf, sizeof buf);
  if (n > 0)
    into->append(buf, static_cast<size_t>(n));
  else if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN))
    *open = false;
}

}  // namespace

RunResult run(const std::vector<std::string>& argv, const RunOptions& options) {
  RunResult result;
  int outp[2], errp[2], inp[2];
  if (pipe(outp) || pipe(errp) || pipe(inp)) return result;
  pid_t pid = fork();
  if (pid == 0) {
    setsid();  // no controlling terminal: prompts can't reach the test's tty
    dup2(inp[0], 0);
    dup2(outp[1], 1);
    dup2(errp[1], 2);
    close(inp[0]); close(inp[1]); close(outp[0]); close(outp[1]); close(errp[0]); close(errp[1]);
    if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(126);
    for (const auto& [k, v] : options.env) setenv(k.c_str(), v.c_str(), 1);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  close(inp[0]); close(outp[1]); close(errp[1]);
  signal(SIGPIPE, SIG_IGN);
  if (!options.input.empty()) {
    ssize_t w = write(inp[1], options.input.data(), options.input.size());
    (void)w;
  }
  close(inp[1]);
  bool outopen = true, erropen = true;
  time_t deadline = time(nullptr) + options.timeout_seconds;
  while (outopen || erropen) {
    struct pollfd fds[2] = {{outp[0], POLLIN, 0}, {errp[0], POLLIN, 0}};
    int n = poll(fds, 2, 200);
    if (n > 0) {
      if (outopen && (fds[0].revents & (POLLIN | POLLHUP | POLLERR))) drain(outp[0], &result.out, &outopen);
      if (erropen && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) drain(errp[0], &result.err, &erropen);
    }
    if (time(nullptr) > deadline) {
      kill(pid, SIGKILL);
      break;
    }
  }
  close(outp[0]); close(errp[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

std::string tavuexe() {
  const char* exe = std::getenv("TAVU_EXE");
  return exe ? exe : "tavu";
}

RunResult runtavu(const std::vector<std::string>& args, const RunOptions& options) {
  std::vector<std::string> argv{tavuexe()};
  argv.insert(argv.end(), args.begin(), args.end());
  return run(argv, options);
}

}  // namespace tavu::test

#include <filesystem>

namespace tavu::test {
std::string installtavu(const std::string& dir) {
  std::filesystem::path to = std::filesystem::path(dir) / "tavu";
  std::filesystem::copy_file(tavuexe(), to, std::filesystem::copy_options::overwrite_existing);
  return to.string();
}
}  // namespace tavu::test
