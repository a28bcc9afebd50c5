// Retrying while the network can't be reached, with a scripted sleep.
#include "net/wait.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/os.h"

namespace tavu {
namespace {

std::vector<unsigned> pauses;
void recordsleep(unsigned ms) { pauses.push_back(ms); }
// 1222 here means something that no waiting brings (no FUSE).
bool lasting1222 = false;
bool scriptedworthwaiting(int32_t code) { return !(lasting1222 && code == 1222); }

TEST(RetryUnreachable, RetriesOnlyUnreachableAnswersUntilTimeIsUp) {
  struct {
    const char* what;
    int32_t seconds;
    std::vector<int32_t> answers;  // the last one repeats
    std::vector<unsigned> pauses;
    int32_t rc;
    bool lasting = false;  // 1222 can't pass by waiting
  } cases[] = {
      {"at once", 20, {0}, {}, 0},
      {"server comes up", 20, {53, 53, 0}, {250, 500}, 0},
      {"network comes up", 20, {1222, 1231, 1232, 0}, {250, 500, 1000}, 0},
      {"another failure ends it", 20, {53, 1326}, {250}, 1326},
      {"refused logon: no retry", 20, {86}, {}, 86},
      {"time up", 2, {53}, {250, 500, 1000, 250}, 53},
      {"pauses grow to 4 s", 20, {1222}, {250, 500, 1000, 2000, 4000, 4000, 4000, 4000, 250}, 1222},
      {"no wait", 0, {53}, {}, 53},
      {"negative wait", -5, {53}, {}, 53},
      {"what can't pass: no retry", 20, {1222}, {}, 1222, true},
      {"what can't pass, after a server that comes up", 20, {53, 1222}, {250}, 1222, true},
  };
  Os scripted = nativeos();
  scripted.sleepms = recordsleep;
  scripted.worthwaiting = scriptedworthwaiting;
  ScopedOs scoped(scripted);
  for (const auto& c : cases) {
    pauses.clear();
    lasting1222 = c.lasting;
    size_t calls = 0;
    int32_t rc = retryunreachable(c.seconds, [&] {
      int32_t answer = c.answers[std::min(calls, c.answers.size() - 1)];
      ++calls;
      return answer;
    });
    EXPECT_EQ(rc, c.rc) << c.what;
    EXPECT_EQ(pauses, c.pauses) << c.what;
    EXPECT_EQ(calls, c.pauses.size() + 1) << c.what << ": one try after each pause";
  }
}

}  // namespace
}  // namespace tavu
