// Retrying a connect until the network is there.
#include "net/wait.h"

#include <algorithm>
#include <chrono>

#include "platform/os.h"

namespace tavu {

namespace {
constexpr int64_t kFirstPauseMs = 250;
constexpr int64_t kLongestPauseMs = 4000;
}  // namespace

bool notreachable(int32_t rc) {
  return rc == kErrorBadNetpath || rc == kErrorNoNetwork || rc == kErrorNetworkUnreachable ||
         rc == kErrorHostUnreachable;
}

int32_t retryunreachable(int32_t seconds, const std::function<int32_t()>& attempt) {
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  const int64_t budgetms = seconds > 0 ? static_cast<int64_t>(seconds) * 1000 : 0;
  int64_t slept = 0;
  int64_t pause = kFirstPauseMs;
  for (;;) {
    int32_t rc = attempt();
    if (!notreachable(rc) || !os().worthwaiting(rc)) return rc;
    // Elapsed time is the clock's, but never less than the pauses taken, so
    // a stand-in sleep that returns at once still ends the wait.
    int64_t clockms =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    int64_t left = budgetms - std::max(clockms, slept);
    if (left <= 0) return rc;
    int64_t nap = std::min(pause, left);
    os().sleepms(static_cast<unsigned>(nap));
    slept += nap;
    pause = std::min(pause * 2, kLongestPauseMs);
  }
}

}  // namespace tavu
