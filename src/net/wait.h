// Waiting for the network: a connect retried while the answer says that the
// network or the server can't be reached yet.
#pragma once

#include <cstdint>
#include <functional>

namespace tavu {

// Answers that mean "not reachable yet": 53 (the network path is not valid:
// on POSIX every unreachable or unknown server, refused or timed-out TCP
// connections), 1222 (no network present), 1231 (the network location
// cannot be reached) and 1232 (the host cannot be reached).
bool notreachable(int32_t rc);

// Calls attempt once and, while it answers one of the codes above (and the
// Os table's worthwaiting says waiting may help), again
// after pauses of 250 ms, 500 ms, 1 s, 2 s and then 4 s each, cut short so
// that the last try comes when seconds have passed. Returns the last answer.
// Pauses go through the Os table's sleepms; time spent inside attempt
// counts too. seconds of 0 or less: one attempt.
int32_t retryunreachable(int32_t seconds, const std::function<int32_t()>& attempt);

}  // namespace tavu
