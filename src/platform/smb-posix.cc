#include "platform/posix.h"

namespace tavu::posix {

// Placeholder until the SMB connection lands.
int32_t addconnection(const NetResource*, const char*, const char*, uint32_t) { return 1222; }

}  // namespace tavu::posix
