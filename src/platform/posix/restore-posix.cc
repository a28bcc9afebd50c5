// /RESTORE: the remembered connections back after logon. Every letter the
// profile remembers and this session has not connected is connected again
// through the ordinary connect, as its remembered user, with the password
// saved for that user and server (or, without one, the logged-on user's own
// credentials: a Kerberos ticket when there is one).
#include <algorithm>
#include <chrono>
#include <cstdio>

#include "eventlog/log.h"
#include "frontend/runsettings.h"
#include "net/net.h"
#include "net/wait.h"
#include "platform/posix/base/conntable-posix.h"
#include "settings/savedpw.h"

namespace tavu {

namespace {

using conntable::ConnEntry;
using conntable::Entries;
using conntable::Table;

char* hostnameof(RunSettings& rs) {
  static char empty[1] = "";
  return rs.hostnet.hostname ? rs.hostnet.hostname.get() : empty;
}

// The remembered letters that this session has not connected, A to Z.
int32_t toreconnect(Entries* out) {
  Entries profile;
  Entries session;
  if (int32_t rc = conntable::loadtable(Table::profile, &profile)) return rc;
  if (int32_t rc = conntable::loadtable(Table::session, &session)) return rc;
  out->clear();
  for (const ConnEntry& e : profile)
    if (!e.local.empty() && !conntable::findletter(session, e.local)) out->push_back(e);
  std::sort(out->begin(), out->end(),
            [](const ConnEntry& a, const ConnEntry& b) { return a.local < b.local; });
  return 0;
}

// Connects one remembered letter; returns the connect's code.
int32_t reconnect(RunSettings& rs, const ConnEntry& e, int32_t waitsecs) {
  char user[kNameMax + 1] = {};
  strcopyn(user, e.user.c_str(), kNameMax);
  char server[kNameMax + 1] = {};
  uncserver(e.remote.c_str(), server);
  strlower(server);
  const char* password = nullptr;
  memclear(rs.pwbuf, sizeof rs.pwbuf);
  if (user[0] && getsavedpw(rs.inipath, user, server, hostnameof(rs), rs.logonuser, rs.pwbuf))
    password = rs.pwbuf;

  int32_t rc = retryunreachable(waitsecs, [&] {
    int32_t attemptrc = 0;
    mapdrive(e.remote.c_str(), user, password, e.local.c_str(), &attemptrc, 1);
    return attemptrc;
  });
  memclear(rs.pwbuf, sizeof rs.pwbuf);

  if (rs.logging)
    logevent(rs.logpath, logmax, numtext(rc, 10), rc == 0 ? "Success" : "Failure", "Map", e.local.c_str(),
             e.remote.c_str(), user, rs.logonuser);
  if (!rs.quiet) {
    if (rc == 0)
      std::printf("Drive %s is now connected to %s\n", e.local.c_str(), e.remote.c_str());
    else
      std::printf("Drive %s is not connected to %s: %s\n", e.local.c_str(), e.remote.c_str(),
                  neterrtext(rc, 1));
  }
  return rc;
}

}  // namespace

int32_t restoreall(RunSettings& rs) {
  Entries letters;
  if (int32_t rc = toreconnect(&letters)) {
    if (!rs.quiet) std::printf("%s\n", neterrtext(rc, 1));
    tabletrouble(rc, true);
    return rc;
  }
  if (letters.empty()) {
    if (!rs.quiet) std::printf("No remembered network connections to restore\n");
    return 0;
  }
  // One wait for the whole run: once the network has kept one letter waiting
  // the full time, the others get one try each.
  const auto start = std::chrono::steady_clock::now();
  int32_t first = 0;
  for (const ConnEntry& e : letters) {
    auto spent = std::chrono::duration_cast<std::chrono::seconds>(
                     std::chrono::steady_clock::now() - start)
                     .count();
    int32_t left = std::max<int32_t>(rs.waitsecs - static_cast<int32_t>(spent), 0);
    int32_t rc = reconnect(rs, e, left);
    if (rc != 0 && first == 0) first = rc;
  }
  return first;
}

}  // namespace tavu
