#include "settings/savedpw.h"

namespace tavu {

// Placeholder until saved credentials land.
int16_t getsavedpw(const char*, char*, const char*, char*, char*, char*) { return 0; }
void putsavedpw(const char*, char*, const char*, char*, char*, const char*) {}

}  // namespace tavu
