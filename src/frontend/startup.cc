#include "frontend/runsettings.h"

namespace tavu {
int32_t logmax = kDefaultLogmax;
RunSettings::~RunSettings() {}
// Placeholder until the start-up sequence lands.
int32_t tavumain(int, char**) { return 0; }
}  // namespace tavu
