// Connection queries and cancellations answered from the connection tables,
// with the results WNetGetConnectionA and WNetCancelConnection2A give.
#include <cstring>

#include "drive/drive.h"
#include "platform/backend.h"
#include "platform/posix/base/conntable-posix.h"
#include "text/text.h"

namespace tavu::posix {

namespace {

using conntable::ConnEntry;
using conntable::Entries;
using conntable::Table;

// "X:" or "x:".
bool driveletter(const char* name) {
  if (!name || !name[0] || name[1] != ':' || name[2] != '\0') return false;
  char c = upperch(name[0]);
  return c >= 'A' && c <= 'Z';
}

// Copies the remote name when it fits, terminator included; otherwise tells
// the number of characters needed.
int32_t giveremote(const std::string& remote, char* buf, uint32_t* len, int32_t found) {
  uint32_t need = static_cast<uint32_t>(remote.size()) + 1;
  if (!buf || *len < need) {
    *len = need;
    return kErrorMoreData;
  }
  std::memcpy(buf, remote.c_str(), need);
  return found;
}

Entries without(const Entries& entries, const char* local) {
  Entries kept;
  for (const ConnEntry& e : entries)
    if (!strsame(e.local.c_str(), local)) kept.push_back(e);
  return kept;
}

drive::Server serverof(const ConnEntry& e) {
  return drive::Server{e.mount.folder, static_cast<pid_t>(e.mount.pid), e.mount.start};
}

}  // namespace

// 0 for a letter connected in this session (1201 when its drive server has
// ended or its folder is no longer mounted), 1201 for one only remembered in
// the profile (the remote name is given in both cases), 234 with the needed
// count when the buffer is too small, 2250 for any other letter, 1200 for a
// name that is not a drive letter, 1208/1205 for an unreadable table.
int32_t getconnection(const char* localname, char* remote, uint32_t* len) {
  if (!driveletter(localname) || !len) return kErrorBadDevice;
  Entries entries;
  if (int32_t rc = conntable::loadtable(Table::session, &entries)) return rc;
  if (const ConnEntry* e = conntable::findletter(entries, localname)) {
    bool up = e->mount.folder.empty() ||
              drive::usable(serverof(*e), conntable::tabledir(Table::session));
    return giveremote(e->remote, remote, len, up ? kErrorSuccess : kErrorConnectionUnavail);
  }
  if (int32_t rc = conntable::loadtable(Table::profile, &entries)) return rc;
  if (const ConnEntry* e = conntable::findletter(entries, localname))
    return giveremote(e->remote, remote, len, kErrorConnectionUnavail);
  return kErrorNotConnected;
}

// Removes the letter's session entry and, with CONNECT_UPDATE_PROFILE, its
// remembered entry too. A letter that is only remembered is forgotten when
// the flag is set; without the flag there is nothing to cancel and the
// result is 2250, as for a letter that is neither connected nor remembered
// (without CONNECT_UPDATE_PROFILE Windows leaves the profile alone and has no
// connection to cancel). A letter with a mounted folder is unmounted and its
// drive server stopped first; files open on it give 2401 (and no change)
// unless force is set.
int32_t cancelconnection(const char* name, uint32_t flags, int force) {
  if (!driveletter(name)) return kErrorNotConnected;
  const bool forget = (flags & kConnectUpdateProfile) != 0;
  // A letter that neither table holds is answered without a lock: each
  // table is replaced whole, so a plain read sees one version of it.
  Entries seen;
  if (int32_t rc = conntable::loadtable(Table::session, &seen)) return rc;
  bool held = conntable::findletter(seen, name) != nullptr;
  if (!held && forget) {
    if (int32_t rc = conntable::loadtable(Table::profile, &seen)) return rc;
    held = conntable::findletter(seen, name) != nullptr;
  }
  if (!held) return kErrorNotConnected;

  bool connected = false;
  // The session table's lock is held while the profile changes, the order
  // in which every change of both tables takes the locks.
  int32_t rc = conntable::updatetable(Table::session, [&](Entries& session) -> int32_t {
    const ConnEntry* entry = conntable::findletter(session, name);
    connected = entry != nullptr;
    if (entry && !entry->mount.folder.empty()) {
      if (int32_t rc = drive::stop(serverof(*entry), force != 0)) return rc;
      drive::forget(serverof(*entry), conntable::tabledir(Table::session));
    }
    if (forget) {
      bool remembered = false;
      int32_t prc = conntable::updatetable(Table::profile, [&](Entries& profile) -> int32_t {
        remembered = conntable::findletter(profile, name) != nullptr;
        profile = without(profile, name);
        return 0;
      });
      if (prc != 0) return prc;
      if (!connected && remembered) return 0;
    }
    if (!connected) return kErrorNotConnected;
    session = without(session, name);
    return 0;
  });
  return rc;
}

}  // namespace tavu::posix
