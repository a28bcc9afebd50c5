#include "platform/posix.h"

namespace tavu::posix {

// Placeholder until the INI writer lands.
int iniwrite(const char*, const char*, const char*, const char*) { return 0; }

}  // namespace tavu::posix
