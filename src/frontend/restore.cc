// /RESTORE: the remembered connections back after logon. Every letter the
// system remembers and this session has not connected is connected again
// through the ordinary connect, as its remembered user, with the password
// saved for that user and server (or, without one, the logged-on user's own
// credentials: a Kerberos ticket when there is one).
#include <algorithm>
#include <chrono>
#include <cstdio>

#include "frontend/ops.h"
#include "net/net.h"
#include "net/wait.h"
#include "platform/os.h"
#include "settings/savedpw.h"

namespace tavu {

namespace {

// Connects one remembered letter, says how it went and logs it; returns the
// connect's code.
int32_t reconnect(RunSettings& rs, const Remembered& e, int32_t waitsecs) {
  char user[kNameMax + 1] = {};
  strcopyn(user, e.user.c_str(), kNameMax);
  char server[kNameMax + 1] = {};
  uncserver(e.remote.c_str(), server);
  strlower(server);
  const char* password = nullptr;
  memclear(rs.pwbuf, sizeof rs.pwbuf);
  if (user[0] && getsavedpw(rs.inipath, user, server, hostnametext(rs), rs.logonuser, rs.pwbuf))
    password = rs.pwbuf;

  int32_t rc = retryunreachable(waitsecs, [&] {
    int32_t attemptrc = 0;
    mapdrive(e.remote.c_str(), user, password, e.local.c_str(), &attemptrc, 1);
    return attemptrc;
  });
  memclear(rs.pwbuf, sizeof rs.pwbuf);

  writerow(rs, {rc, rc == 0 ? "Success" : "Failure", "Map", e.local.c_str(), e.remote.c_str(),
                user, rs.logonuser});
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
  RememberedList list;
  int32_t listed = os().remembered(&list);
  if (list.bysystem) return 0;
  if (listed) {
    if (!rs.quiet) std::printf("%s\n", neterrtext(listed, 1));
    tabletrouble(listed, true);
    return listed;
  }
  if (list.letters.empty()) {
    if (!rs.quiet) std::printf("No remembered network connections to restore\n");
    return 0;
  }
  // One wait for the whole run: once the network has kept one letter waiting
  // the full time, the others get one try each.
  const auto start = std::chrono::steady_clock::now();
  int32_t first = 0;
  for (const Remembered& e : list.letters) {
    auto spent = std::chrono::duration_cast<std::chrono::seconds>(
                     std::chrono::steady_clock::now() - start)
                     .count();
    int32_t left = std::max<int32_t>(rs.waitsecs - static_cast<int32_t>(spent), 0);
    int32_t rc = reconnect(rs, e, left);
    if (rc != 0 && first == 0) first = rc;
  }
  return first;
}

// It reconnects every remembered letter: a drive or path would be ignored.
OpResult restoreop(RunSettings& rs, const Request&) {
  if (rs.nargs > 0) return syntaxerror("/RESTORE takes no drive or path", "Invalid argument");
  return {restoreall(rs)};
}

}  // namespace tavu
