#include "net/net.h"

#include <cstdio>

namespace tavu {

// Placeholder until the status listing lands.
int16_t isdrivespec(const char*) { return 0; }
char* drivetarget(const char*, int32_t*) { return nullptr; }
void statusheader() {}
int32_t showdrive(const char*, int16_t) { return 1200; }
int32_t showall() { return 0; }

}  // namespace tavu
