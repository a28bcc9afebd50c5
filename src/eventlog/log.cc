#include "eventlog/log.h"

namespace tavu {

// Placeholder until the event log lands.
int16_t logevent(const char*, const char*, const char*, const char*, const char*, const char*,
                 const char*, const char*) {
  return 0;
}
int16_t logwrite(const LogRecord&) { return 0; }
int64_t nowlocal() { return -1; }
uint32_t filesize(const char*) { return 0; }

}  // namespace tavu
