// File names between the drive's folder and the SMB server.
// Input: a name component as a program gives it, and the same bytes as a
// name the server lists.
//
// Properties: a name the server may store holds no character SMB refuses,
// no trailing blank or period, and at most 255 UTF-16 units; it maps back
// to exactly the given name (unless that held private-use characters of
// the mapping itself). A listed name maps to a local name that maps back to
// the listed one, unless the listing held what SMB refuses.
#include <cerrno>
#include <string>

#include "drive/names.h"
#include "fuzz.h"

namespace {

size_t utf16units(const std::string& s) {
  size_t n = 0;
  for (unsigned char c : s) {
    if ((c & 0xC0) != 0x80) ++n;  // a lead byte
    if ((c & 0xF8) == 0xF0) ++n;  // four bytes: a surrogate pair
  }
  return n;
}

bool refused(const std::string& s) {
  for (unsigned char c : s)
    if (c < 0x20 || std::string("\"*:<>?\\|/").find(static_cast<char>(c)) != std::string::npos)
      return true;
  return !s.empty() && (s.back() == ' ' || s.back() == '.');
}

// Holds U+F001 to U+F029 (UTF-8 EF 80 81 to EF 80 A9).
bool mappingchars(const std::string& s) {
  for (size_t i = 0; i + 2 < s.size(); ++i)
    if (static_cast<unsigned char>(s[i]) == 0xEF && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
        static_cast<unsigned char>(s[i + 2]) >= 0x81 && static_cast<unsigned char>(s[i + 2]) <= 0xA9)
      return true;
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tavu::drive;
  const std::string name(reinterpret_cast<const char*>(data), size);
  if (name.find('/') != std::string::npos || name.find('\0') != std::string::npos) return 0;

  std::string server;
  int r = servername(name, &server);
  FUZZ_CHECK(r == 0 || r == -EILSEQ || r == -ENAMETOOLONG);
  if (r == 0) {
    FUZZ_CHECK(utf16units(server) <= kNameMax);
    if (name != "." && name != "..") FUZZ_CHECK(!refused(server));
    if (!mappingchars(name)) FUZZ_CHECK(localname(server) == name);
  }

  const std::string local = localname(name);
  FUZZ_CHECK(local != "." || name == ".");
  FUZZ_CHECK(local != ".." || name == "..");
  std::string again;
  if (!refused(name) && servername(local, &again) == 0) FUZZ_CHECK(again == name);
  return 0;
}
