// Connecting UNC paths to drive letters (or to none).
#include <cstdio>

#include "net/net.h"
#include "platform/os.h"
#include "text/text.h"

namespace tavu {

namespace {

// The request the system's provider receives, the same for every connection.
NetResource diskrequest(const char* localname, const char* remotename) {
  NetResource res;
  res.scope = kResourceGlobalnet;
  res.type = kResourcetypeDisk;
  res.displaytype = kResourcedisplaytypeShare;
  res.usage = kResourceusageConnectable;
  res.localname = localname;
  res.remotename = remotename;
  res.comment = nullptr;
  res.provider = nullptr;
  return res;
}

// A missing or empty user name means the logged-on user's credentials.
const char* requestuser(const char* username) {
  return (username && *username) ? username : nullptr;
}

// Failures that concern the server, the path or the credentials rather than
// the letter: trying another letter would only repeat them. So do failures
// of the local system: a store of connections that can't be used (1205,
// 1208) and no network, or on POSIX no FUSE, to connect with (1222).
bool stopswalk(int32_t rc) {
  return rc == kErrorBadNetpath || rc == kErrorInvalidPassword ||
         rc == kErrorSessionCredentialConflict || rc == kErrorLogonFailure ||
         rc == kErrorAccountLockedOut || rc == kErrorCannotOpenProfile ||
         rc == kErrorExtendedError || rc == kErrorNoNetwork;
}

}  // namespace

char* mapnextfree(const char* unc, const char* username, const char* password, int32_t* rc,
                  int16_t persistent, int16_t reverse, char* folder, size_t size) {
  static char localname[3];
  if (folder && size) folder[0] = '\0';
  if (!unc || !*unc) return nullptr;
  char remotename[kPathMax + 1];
  strcopyn(remotename, unc, kPathMax);
  uint32_t flags = persistent ? kConnectUpdateProfile : 0;

  const char first = reverse ? 'Z' : 'C';
  const int step = reverse ? -1 : 1;
  for (int i = 0; i < 24; ++i) {
    char letter = static_cast<char>(first + step * i);
    std::snprintf(localname, sizeof localname, "%c:", letter);
    NetResource res = diskrequest(localname, remotename);
    *rc = os().addconnection(&res, password, requestuser(username), flags, folder, size);
    if (*rc == kErrorAccountLockedOut) std::printf("* User lockout *\n");
    if (stopswalk(*rc)) return nullptr;
    if (*rc == kErrorSuccess) return localname;
  }
  if (*rc != kErrorDupName) *rc = kErrorNoMoreLetters;
  return nullptr;
}

int16_t mapdrive(const char* unc, const char* username, const char* password, const char* drive,
                 int32_t* rc, int16_t persistent, char* folder, size_t size) {
  if (folder && size) folder[0] = '\0';
  if (!unc || !*unc) return 0;
  char remotename[kPathMax + 1];
  strcopyn(remotename, unc, kPathMax);
  char localname[3] = {'\0', '\0', '\0'};
  if (drive && *drive) {
    localname[0] = drive[0];
    localname[1] = ':';
  }
  NetResource res = diskrequest(localname, remotename);
  *rc = os().addconnection(&res, password, requestuser(username),
                           persistent ? kConnectUpdateProfile : 0, folder, size);
  return *rc == kErrorSuccess ? 1 : 0;
}

int16_t uncserver(const char* unc, char* server) {
  if (!unc || !*unc) return 0;
  while (*unc == '\\') ++unc;
  int32_t n = strpos(unc, '\\');
  if (n > 0)
    strcopyn(server, unc, n - 1 < kNameMax ? n - 1 : kNameMax);
  else if (*unc)
    strcopyn(server, unc, kNameMax);
  return 1;
}

}  // namespace tavu
