#include "net/net.h"

namespace tavu {

// Placeholder until connecting lands.
char* mapnextfree(const char*, const char*, const char*, int32_t* rc, int16_t, int16_t) {
  *rc = 2999;
  return nullptr;
}
int16_t mapdrive(const char*, const char*, const char*, const char*, int32_t* rc, int16_t) {
  *rc = 1222;
  return 0;
}
int16_t uncserver(const char* unc, char*) { return unc && *unc ? 1 : 0; }

}  // namespace tavu
