// The drive server's clock: milliseconds that only ever go forward (not the
// wall clock, which may be set back), for deadlines and time stamps.
#pragma once

#include <time.h>

#include <cstdint>

namespace tavu::drive {

inline int64_t monotonicms() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

}  // namespace tavu::drive
