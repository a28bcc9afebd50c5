// Points at which an end-to-end test may have the run killed, to show that a
// run killed there leaves nothing half made. Only a test build
// (TAVU_TEST_HOOKS, set with the tests) reads TAVU_TEST_KILL_AT: when it
// names the step, the run ends there by SIGKILL. In every other build the
// calls are empty.
#pragma once

#ifdef TAVU_TEST_HOOKS
#include <signal.h>

#include <cstdlib>
#include <cstring>
#endif

namespace tavu::posix {

inline void killpoint([[maybe_unused]] const char* step) {
#ifdef TAVU_TEST_HOOKS
  const char* at = std::getenv("TAVU_TEST_KILL_AT");
  if (at && std::strcmp(at, step) == 0) raise(SIGKILL);
#endif
}

}  // namespace tavu::posix
