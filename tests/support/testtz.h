// Test helper: a TZ setting for the length of a scope.
#pragma once

#include <ctime>
#include <optional>
#include <utility>

#include "support/env.h"

namespace tavu::test {

// The C library reads TZ again when the setting changes and when the scope
// ends.
class ScopedTz {
 public:
  explicit ScopedTz(const char* tz) : env_(std::in_place, "TZ", tz) { reread(); }
  ~ScopedTz() {
    env_.reset();
    reread();
  }
  ScopedTz(const ScopedTz&) = delete;
  ScopedTz& operator=(const ScopedTz&) = delete;

 private:
  static void reread() {
#ifdef _WIN32
    _tzset();
#else
    tzset();
#endif
  }

  std::optional<ScopedEnv> env_;
};

}  // namespace tavu::test
