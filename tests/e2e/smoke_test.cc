#include <gtest/gtest.h>

#include "support/process.h"
#include "support/testsupport.h"

namespace tavu::test {
TEST(Smoke, Runs) {
  TempDir dir;
  RunResult r = runtavu({"/nolog"}, {.cwd = dir.path()});
  EXPECT_EQ(r.status, 0);
}
}  // namespace tavu::test
