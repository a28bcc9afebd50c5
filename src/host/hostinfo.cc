#include "host/hostinfo.h"

#include "platform/os.h"

namespace tavu {

// Placeholder until host identity lands.
int16_t getnetparams(HostNetInfo* info) {
  if (!info) return 1;
  RawNetParams raw;
  int rc = os().netparams(&raw);
  if (rc) return static_cast<int16_t>(rc);
  newstr(info->hostname, raw.hostname);
  return 0;
}

int16_t getadapterinfo(HostAdapterInfo* info, int16_t, int16_t) {
  if (!info) return 1;
  newstr(info->macaddress, "");
  return 0;
}

}  // namespace tavu
