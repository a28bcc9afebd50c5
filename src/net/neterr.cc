#include "net/net.h"

#include <cstdio>

namespace tavu {

// Placeholder until the error table lands.
char* neterrtext(int32_t code, int16_t prefixed) {
  static char buf[260];
  std::snprintf(buf, sizeof buf, prefixed ? "Error: (%li) Unknown error" : "Unknown error", static_cast<long>(code));
  return buf;
}

}  // namespace tavu
