// Plain-English texts of the network result codes.
#include <cstdio>

#include "net/net.h"
#include "text/text.h"

namespace tavu {

namespace {

struct CodeText {
  int32_t code;
  const char* text;
};

// Win32 error codes, plus 2999, Tavu's own code for "no drive letter left".
constexpr CodeText kCodeTexts[] = {
    {0, "No error"},
    {5, "Access denied to the network directory"},
    {31, "General failure"},
    {52, "Duplicate resource name exists on the network"},
    {53, "The given network path is not valid"},
    {55, "The device specified does not exist on the network"},
    {66, "The drive letter or device name is not valid"},
    {67, "The server or volume name is invalid"},
    {85, "The local device name is already in use"},
    {86, "The password given was not valid"},
    {113, "No more search handles"},
    {170, "The network or server is too busy to respond - try later"},
    {1200, "The specified device name is invalid"},
    {1201, "The device is not currently connected but it is a remembered connection"},
    {1202, "The drive is already assigned to another resource"},
    {1203, "The server\\volume\\directory specified was not valid"},
    {1204, "No given network provider responded to the request"},
    {1205, "Cannot open user profile"},
    {1206, "The username or password may be invalid"},
    {1207, "Cannot enumerate a non-container"},
    {1208, "An unknown error occurred on the network"},
    {1209, "The format of the specified group name is invalid"},
    {1210, "The format of the specified computer name is invalid"},
    {1211, "The format of the specified event name is invalid"},
    {1212, "The format of the specified domain name is invalid"},
    {1213, "The format of the specified service name is invalid"},
    {1214, "The format of the specified network name is invalid"},
    {1215, "The format of the specified share name is invalid"},
    {1216, "The format of the specified password is invalid"},
    {1217, "The format of the specified message name is invalid"},
    {1218, "The format of the specified message destination is invalid"},
    {1219, "You are already connected to the resource as another username"},
    {1220, "Too many LAN Manager sessions exist"},
    {1221, "The workgroup or domain name is already in use"},
    {1222, "There is no network present!"},
    {1244, "The user has not been authenticated"},
    {1317, "The username given does not exist on the server"},
    {1326, "Logon failure: unknown user name or wrong password"},
    {1909, "The referenced account is currently locked out"},
    {2202, "The specified username is invalid"},
    {2250, "You do not have a valid network connection"},
    {2401, "This network connection has files open or requests pending"},
    {2404, "The device is in use by an active process and cannot be disconnected"},
    {2999, "No more drive letters available (A-Z only)"},
};
static_assert(sizeof kCodeTexts / sizeof kCodeTexts[0] == 44);

constexpr int kTextMax = 256;

}  // namespace

char* neterrtext(int32_t code, int16_t prefixed) {
  static char buf[260];
  const char* text = "Unknown error";
  for (const CodeText& entry : kCodeTexts) {
    if (entry.code == code) {
      text = entry.text;
      break;
    }
  }
  if (prefixed) {
    int n = std::snprintf(buf, kTextMax + 1, "Error: (%li) ", static_cast<long>(code));
    if (n < 0) n = 0;
    if (n > kTextMax) n = kTextMax;
    strcatn(buf, text, kTextMax - n);
  } else {
    strcopyn(buf, text, kTextMax);
  }
  return buf;
}

}  // namespace tavu
