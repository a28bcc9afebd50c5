// Networking through the Windows networking provider (MPR): connecting,
// cancelling and querying drive connections.
#include <windows.h>
#include <winnetwk.h>

#include "platform/backend.h"

namespace tavu::win32 {

// A drive letter is the system's own here: there is no folder to tell of.
int32_t addconnection(const NetResource* res, const char* password, const char* username,
                      uint32_t flags, char* /*folder*/, size_t /*size*/) {
  if (!res) return ERROR_INVALID_PARAMETER;
  NETRESOURCEA nr = {};
  nr.dwScope = res->scope;
  nr.dwType = res->type;
  nr.dwDisplayType = res->displaytype;
  nr.dwUsage = res->usage;
  nr.lpLocalName = const_cast<char*>(res->localname);
  nr.lpRemoteName = const_cast<char*>(res->remotename);
  nr.lpComment = const_cast<char*>(res->comment);
  nr.lpProvider = const_cast<char*>(res->provider);
  return static_cast<int32_t>(WNetAddConnection2A(&nr, password, username, flags));
}

int32_t cancelconnection(const char* name, uint32_t flags, int force) {
  return static_cast<int32_t>(WNetCancelConnection2A(name, flags, force ? TRUE : FALSE));
}

int32_t getconnection(const char* localname, char* remote, uint32_t* len) {
  if (!len) return ERROR_INVALID_PARAMETER;
  DWORD size = *len;
  DWORD rc = WNetGetConnectionA(localname, remote, &size);
  *len = size;
  return static_cast<int32_t>(rc);
}

// Windows brings remembered connections back at logon by itself.
int32_t remembered(RememberedList* out) {
  *out = RememberedList{};
  out->bysystem = true;
  return 0;
}

}  // namespace tavu::win32
