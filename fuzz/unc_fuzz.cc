// Remote names, the smb:// URL made of them, user names and the port.
// Input: a remote name as typed (up to its first zero byte); the same bytes
// serve as a user name and a port text.
//
// Properties: a remote name that splits gives a URL whose components decode
// back to exactly the typed server, share and folders (joined again they
// are the typed text), each component escaped so that it stays one
// component; one that doesn't split gives 67 or 53 and no parts. A user
// name splits into parts that join back to it. The port is always 1 to
// 65535 and is the typed number when that is one.
#include <cstring>
#include <string>
#include <vector>

#include "fuzz.h"
#include "platform/posix/smb-posix.h"

namespace {

int hexval(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;  // the encoder writes upper-case digits only
}

bool unreserved(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

// The URL's components after "smb://", decoded; false when the URL is not
// of that form or a component holds a byte that should have been escaped.
bool decodeurl(const std::string& url, std::vector<std::string>* parts) {
  if (url.compare(0, 6, "smb://") != 0) return false;
  parts->assign(1, std::string());
  for (size_t i = 6; i < url.size(); ++i) {
    char c = url[i];
    if (c == '/') {
      parts->emplace_back();
    } else if (c == '%') {
      if (i + 2 >= url.size()) return false;
      int hi = hexval(url[i + 1]), lo = hexval(url[i + 2]);
      if (hi < 0 || lo < 0) return false;
      parts->back() += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else if (unreserved(static_cast<unsigned char>(c))) {
      parts->back() += c;
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tavu::posix;
  const std::string typed(reinterpret_cast<const char*>(data), size);
  const std::string text = tavu::fuzz::ctext(typed);

  UncParts unc;
  int32_t rc = splitunc(text.c_str(), &unc);
  if (rc == 0) {
    FUZZ_CHECK(!unc.server.empty() && !unc.share.empty());
    std::vector<std::string> parts;
    FUZZ_CHECK(decodeurl(smburl(unc, unc.folders.size()), &parts));
    FUZZ_CHECK(parts.size() == 2 + unc.folders.size());
    std::string joined = "\\\\" + parts[0];
    for (size_t i = 1; i < parts.size(); ++i) {
      FUZZ_CHECK(!parts[i].empty());
      joined += "\\" + parts[i];
    }
    FUZZ_CHECK(joined == text);
    FUZZ_CHECK(parts[0] == unc.server && parts[1] == unc.share);
    // Fewer folders: the URL of the share and the first of them.
    FUZZ_CHECK(decodeurl(smburl(unc, 0), &parts) && parts.size() == 2);
  } else {
    FUZZ_CHECK(rc == 67 || rc == 53);
    FUZZ_CHECK(unc.server.empty() && unc.share.empty() && unc.folders.empty());
  }

  UserParts user = splituser(typed);
  if (typed.find('\\') != std::string::npos)
    FUZZ_CHECK(user.domain + "\\" + user.user == typed && user.domain.find('\\') == std::string::npos);
  else if (typed.find('@') != std::string::npos)
    FUZZ_CHECK(user.user + "@" + user.domain == typed && user.domain.find('@') == std::string::npos);
  else
    FUZZ_CHECK(user.domain.empty() && user.user == typed);

  uint16_t port = smbport(text.c_str());
  FUZZ_CHECK(port >= 1);
  bool digits = !text.empty() && text.size() <= 5 &&
                text.find_first_not_of("0123456789") == std::string::npos;
  if (digits) {
    long n = std::strtol(text.c_str(), nullptr, 10);
    FUZZ_CHECK(port == (n >= 1 && n <= 65535 ? n : 445));
  } else {
    FUZZ_CHECK(port == 445 || (text.size() > 5 && text.find_first_not_of("0123456789") == std::string::npos));
  }
  return 0;
}
