#include "platform/posix/base/smbnames-posix.h"

namespace tavu::posix {

std::string urlpart(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    // The cast keeps bytes above 0x7F from sign-extending, so c >> 4 stays between 0 and 15; a
    // space gives "%20" and the byte 0xE4 gives "%E4".
    unsigned char c = static_cast<unsigned char>(ch);
    bool unreserved = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                      (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c == '~';
    if (unreserved) {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0x0f];
    }
  }
  return out;
}


UserParts splituser(std::string_view name) {
  // A backslash takes precedence over '@': "DOM\a@x" gives domain "DOM" and user "a@x", and
  // without one the last '@' splits, so "a@b@R" gives user "a@b".
  size_t slash = name.find('\\');
  if (slash != std::string_view::npos)
    return {std::string(name.substr(0, slash)), std::string(name.substr(slash + 1))};
  size_t at = name.rfind('@');
  if (at != std::string_view::npos)
    return {std::string(name.substr(at + 1)), std::string(name.substr(0, at))};
  return {std::string(), std::string(name)};
}

}  // namespace tavu::posix
