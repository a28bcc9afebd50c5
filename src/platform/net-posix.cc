#include "platform/posix.h"

namespace tavu::posix {

// Placeholder until the connection tables land.
int32_t cancelconnection(const char*, uint32_t, int) { return kErrorNotConnected; }
int32_t getconnection(const char*, char*, uint32_t*) { return kErrorNotConnected; }

}  // namespace tavu::posix
