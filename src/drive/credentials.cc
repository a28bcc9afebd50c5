/*
 * Serializes Credentials to a header line plus four NUL-ended fields and parses only that exact
 * layout back. The password is wiped through memclear whenever a Credentials is destroyed or
 * assigned over.
 */
#include "drive/credentials.h"

#include "text/text.h"

namespace tavu::drive {

namespace {

constexpr std::string_view kHeader = "tavu-credentials 1\n";
constexpr size_t kFieldMax = 256;

void wipe(std::string& s) { memclear(s.data(), s.size()); }

}  // namespace

Credentials& Credentials::operator=(const Credentials& other) {
  if (this == &other) return *this;
  // Clears the old password before the copy below replaces or reuses its buffer.
  wipe(password);
  domain = other.domain;
  user = other.user;
  password = other.password;
  kerberos = other.kerberos;
  ccache = other.ccache;
  return *this;
}

Credentials::~Credentials() { wipe(password); }

std::string encodecredentials(const Credentials& c) {
  std::string flags;
  if (c.kerberos) flags += 'k';
  if (c.ccache) flags += 'c';
  if (flags.empty()) flags += '-';  // appended: GCC 12 misreads an assignment at -O3 (-Wrestrict)
  std::string text(kHeader);
  const std::string* fields[] = {&flags, &c.domain, &c.user, &c.password};
  for (const std::string* f : fields) {
    text += *f;
    text += '\0';
  }
  return text;
}

bool decodecredentials(std::string_view text, Credentials* out) {
  if (!text.starts_with(kHeader)) return false;
  text.remove_prefix(kHeader.size());
  std::string_view fields[4];
  for (std::string_view& f : fields) {
    size_t end = text.find('\0');
    // A missing terminator or a field over 256 bytes rejects the whole text.
    if (end == std::string_view::npos || end > kFieldMax) return false;
    f = text.substr(0, end);
    text.remove_prefix(end + 1);
  }
  // Bytes after the fourth field mean the text was not made by encodecredentials.
  if (!text.empty()) return false;
  std::string_view flags = fields[0];
  bool kerberos = flags.starts_with('k');
  if (kerberos) flags.remove_prefix(1);
  bool ccache = flags == "c";
  // Accepts exactly "-", "k", "c" and "kc": for "kc" the k is stripped and "c" remains; "k-" and
  // "ck" fail.
  if (!ccache && !(flags == "-" && !kerberos) && !(flags.empty() && kerberos)) return false;
  Credentials c;
  c.kerberos = kerberos;
  c.ccache = ccache;
  c.domain = fields[1];
  c.user = fields[2];
  c.password = fields[3];
  *out = c;
  return true;
}

}  // namespace tavu::drive
