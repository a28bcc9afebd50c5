#include "platform/posix.h"

namespace tavu::posix {

// Placeholder until the connection provider lands.
int32_t addconnection(const NetResource*, const char*, const char*, uint32_t) { return 1222; }
int32_t cancelconnection(const char*, uint32_t, int) { return kErrorNotConnected; }
int32_t getconnection(const char*, char*, uint32_t*) { return kErrorNotConnected; }

}  // namespace tavu::posix
