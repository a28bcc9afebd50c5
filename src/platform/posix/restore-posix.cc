// The remembered connections to bring back after logon: the letters the
// profile table remembers that the session table does not hold.
#include <algorithm>

#include "platform/backend.h"
#include "platform/posix/base/conntable-posix.h"

namespace tavu::posix {

using conntable::ConnEntry;
using conntable::Entries;
using conntable::Table;

int32_t remembered(RememberedList* out) {
  *out = RememberedList{};
  Entries profile;
  Entries session;
  if (int32_t rc = conntable::loadtable(Table::profile, &profile)) return rc;
  if (int32_t rc = conntable::loadtable(Table::session, &session)) return rc;
  for (const ConnEntry& e : profile)
    if (!e.local.empty() && !conntable::findletter(session, e.local))
      out->letters.push_back({e.local, e.remote, e.user});
  std::sort(out->letters.begin(), out->letters.end(),
            [](const Remembered& a, const Remembered& b) { return a.local < b.local; });
  return 0;
}

}  // namespace tavu::posix
