#include <gtest/gtest.h>

#include "platform/os.h"

namespace tavu {
namespace {

// Eight bits of exit status: a failure must never read as success.
TEST(PosixExitStatus, KeepsFailuresNonZero) {
  struct {
    int32_t code;
    int status;
  } cases[] = {{0, 0},       {1, 1},       {5, 5},       {255, 255},  {256, 255},
               {512, 255},   {1326, 46},   {2999, 183},  {2250, 202}, {1219, 195},
               {-1, 255},    {-256, 255},  {1280, 255},  {53, 53}};
  for (const auto& c : cases) EXPECT_EQ(nativeos().exitstatus(c.code), c.status) << c.code;
}

}  // namespace
}  // namespace tavu
