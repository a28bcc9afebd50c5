#include <unistd.h>

#include "platform/posix.h"

namespace tavu::posix {

// Placeholder until host identity lands.
int netparams(RawNetParams* out) {
  gethostname(out->hostname, sizeof out->hostname - 1);
  return 0;
}
int adapters(RawAdapter*, int, int* count) {
  *count = 1;
  return 0;
}

}  // namespace tavu::posix
