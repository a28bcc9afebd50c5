#include "net/net.h"

namespace tavu {

// Placeholder until disconnecting lands.
int32_t unmapdrive(const char* drive, int16_t, int16_t) { return drive && *drive ? 2250 : 1200; }
int32_t unmapall(int16_t, int16_t, int16_t) { return 2250; }

}  // namespace tavu
