#include "console/help.h"

#include "text/text.h"

namespace tavu {

// Placeholder until the pager lands.
const char* const helptext[kHelpLines] = {};
void showhelp(int, int, int) { quitmsg(nullptr, 0); }

}  // namespace tavu
