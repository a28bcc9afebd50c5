/*
 * Converts single name components and whole paths between the local POSIX form and the form the
 * SMB server stores, by swapping characters the server refuses for code points in the U+F000
 * private range. servername decodes one UTF-8 code point at a time, remaps control characters,
 * reserved punctuation and a final space or period, re-encodes the result and counts UTF-16 units
 * against kNameMax. serverpath runs servername on each '/'-separated part. localname undoes the
 * same mapping and copies bytes that are not well-formed UTF-8 through unchanged. decode and
 * encode serve both directions, so a converted name maps back to the name it came from.
 */
#include "drive/names.h"

#include <cerrno>
#include <cstdint>

namespace tavu::drive {

namespace {

constexpr char32_t kPrivate = 0xF000;
// A character's position in this string gives its code point, kPrivate + 0x20 + index; for example
// ':' at index 2 becomes 0xF022.
constexpr char kReserved[] = "\"*:<>?\\|";  // U+F020 onwards, in this order
constexpr char32_t kSpace = 0xF028;
constexpr char32_t kPeriod = 0xF029;

// The code point at s[*pos], moving *pos past it; false (and *pos past one
// byte) for a byte that does not start a well-formed UTF-8 sequence.
bool decode(std::string_view s, size_t* pos, char32_t* c) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char b = byte(*pos);
  // The lead byte gives the sequence length: 0xxxxxxx is 1, 110xxxxx is 2, 1110xxxx is 3 and
  // 11110xxx is 4. Continuation bytes and 0xF8 or above give 0. The caller must keep *pos below
  // s.size().
  size_t n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
  if (n == 0 || *pos + n > s.size()) {
    ++*pos;
    return false;
  }
  // The mask keeps only the lead byte's payload bits: 0x7F >> 2 = 0x1F for n=2, 0x0F for n=3 and
  // 0x07 for n=4.
  char32_t v = n == 1 ? b : b & (0x7F >> n);
  for (size_t i = 1; i < n; ++i) {
    unsigned char cont = byte(*pos + i);
    // Only the lead byte is skipped, so localname copies that one byte and tries again at the next
    // byte.
    if ((cont & 0xC0) != 0x80) {
      ++*pos;
      return false;
    }
    v = (v << 6) | (cont & 0x3F);
  }
  static constexpr char32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
  // kLeast rejects overlong forms, such as a two-byte sequence that yields a value below 0x80.
  // Surrogates and values past 0x10FFFF are also rejected, so encode never receives a value it
  // cannot write.
  if (v < kLeast[n] || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) {
    ++*pos;
    return false;
  }
  *pos += n;
  *c = v;
  return true;
}

// Writes 1 to 4 bytes. It relies on c being a code point that decode accepted or one taken from
// the private range.
void encode(char32_t c, std::string* out) {
  if (c < 0x80) {
    *out += static_cast<char>(c);
  } else if (c < 0x800) {
    *out += static_cast<char>(0xC0 | (c >> 6));
    *out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    *out += static_cast<char>(0xE0 | (c >> 12));
    *out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    *out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    *out += static_cast<char>(0xF0 | (c >> 18));
    *out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    *out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    *out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// Returns -1 when c is not reserved. The loop stops at the array's terminating NUL, so a NUL is
// never treated as reserved.
int reservedindex(char32_t c) {
  for (int i = 0; kReserved[i]; ++i)
    if (c == static_cast<unsigned char>(kReserved[i])) return i;
  return -1;
}

}  // namespace

// out is cleared first. On -EILSEQ it keeps the part converted so far. An empty name gives an
// empty result and 0.
int servername(std::string_view local, std::string* out) {
  out->clear();
  size_t units = 0;
  size_t pos = 0;
  while (pos < local.size()) {
    char32_t c = 0;
    if (!decode(local, &pos, &c)) return -EILSEQ;
    // This is read after decode has moved pos, so it is true only for the final code point.
    const bool last = pos == local.size();
    // The range starts at 1, so a NUL byte is written unchanged.
    if (c >= 1 && c < 0x20)
      c += kPrivate;
    else if (int i = reservedindex(c); i >= 0)
      c = kPrivate + 0x20 + static_cast<char32_t>(i);
    else if (last && c == ' ')
      c = kSpace;
    else if (last && c == '.' && local != "." && local != "..")
      c = kPeriod;
    // Code points from 0x10000 upward take a surrogate pair in UTF-16. For example, 127 emoji
    // count as 254 units.
    units += c >= 0x10000 ? 2 : 1;
    encode(c, out);
  }
  // The limit is checked only after the whole name is converted, so out holds the full mapped name
  // even when -ENAMETOOLONG is returned.
  return units > kNameMax ? -ENAMETOOLONG : 0;
}

int serverpath(std::string_view local, std::string* out) {
  out->clear();
  std::string part;
  size_t pos = 0;
  // The test is <= so that a trailing '/' yields one empty last component. "/" becomes empty, '/',
  // empty, and so stays "/". The first failing component's error ends the loop.
  while (pos <= local.size()) {
    size_t end = local.find('/', pos);
    if (end == std::string_view::npos) end = local.size();
    if (int r = servername(local.substr(pos, end - pos), &part)) return r;
    *out += part;
    if (end < local.size()) *out += '/';
    pos = end + 1;
  }
  return 0;
}

// Bytes that fail to decode are appended exactly as they appeared, so a name that is not UTF-8
// still comes back unchanged.
std::string localname(std::string_view server) {
  // "." and ".." are the folder's own entries: such names stay as listed.
  if (server == "\xEF\x80\xA9" || server == ".\xEF\x80\xA9") return std::string(server);
  std::string out;
  size_t pos = 0;
  while (pos < server.size()) {
    size_t at = pos;
    char32_t c = 0;
    if (!decode(server, &pos, &c)) {
      out.append(server.substr(at, pos - at));
      continue;
    }
    const bool last = pos == server.size();
    // The lower bound is strict, mirroring servername's c >= 1, so U+F000 itself stays as it is.
    if (c > kPrivate && c < kPrivate + 0x20)
      c -= kPrivate;
    else if (c >= kPrivate + 0x20 && c < kPrivate + 0x28)
      c = static_cast<unsigned char>(kReserved[c - kPrivate - 0x20]);
    else if (last && c == kSpace)
      c = ' ';
    else if (last && c == kPeriod)
      c = '.';
    encode(c, &out);
  }
  return out;
}

}  // namespace tavu::drive
