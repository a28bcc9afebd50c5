#include "platform/posix/base/ticket-posix.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/posix/base/file-posix.h"
#include "platform/posix/base/smbnames-posix.h"
#include "text/text.h"

namespace tavu::posix {

namespace {

// A cache file holds a few tickets; anything much larger is not one.
constexpr size_t kMaxCache = 1 << 20;

// Reads the big-endian fields of a cache file (versions 3 and 4; the older
// ones are in the writer's own byte order and were never written by a
// current Kerberos). A read past the end leaves ok false and gives zeros.
class Reader {
 public:
  explicit Reader(std::string_view data) : data_(data) {}
  bool ok() const { return ok_; }

  uint32_t number(size_t bytes) {
    if (!take(bytes)) return 0;
    uint32_t v = 0;
    for (size_t i = 0; i < bytes; ++i) v = (v << 8) | static_cast<unsigned char>(last_[i]);
    return v;
  }
  std::string_view counted() {
    uint32_t len = number(4);
    return take(len) ? last_ : std::string_view();
  }
  void skip(size_t bytes) { take(bytes); }

 private:
  bool take(size_t bytes) {
    if (!ok_ || bytes > data_.size() - pos_) {
      ok_ = false;
      last_ = {};
      return false;
    }
    last_ = data_.substr(pos_, bytes);
    pos_ += bytes;
    return true;
  }

  std::string_view data_;
  size_t pos_ = 0;
  bool ok_ = true;
  std::string_view last_;
};

// A principal as "component/component@REALM"; empty when it can't be read.
std::string principal(Reader& in) {
  in.skip(4);  // name type
  uint32_t count = in.number(4);
  std::string realm(in.counted());
  std::string name;
  for (uint32_t i = 0; i < count && in.ok(); ++i) {
    if (i) name += '/';
    name += in.counted();
  }
  if (!in.ok() || count == 0) return {};
  return name + "@" + realm;
}

}  // namespace

TicketCache parseccache(std::string_view data) {
  TicketCache cache;
  Reader in(data);
  if (in.number(1) != 5) return cache;
  uint32_t version = in.number(1);
  if (version != 3 && version != 4) return cache;
  if (version == 4) in.skip(in.number(2));  // header tags
  std::string owner = principal(in);
  if (owner.empty()) return cache;
  cache.owner = owner;
  const std::string tgt = "krbtgt/" + owner.substr(owner.rfind('@') + 1) + owner.substr(owner.rfind('@'));
  // Credentials: client, server, key, four times, flags, addresses,
  // authorization data, ticket, second ticket.
  while (in.ok()) {
    principal(in);
    std::string server = principal(in);
    in.skip(2);  // key type
    if (version == 3) in.skip(2);  // the key type again
    in.counted();
    in.skip(8);  // auth time, start time
    uint32_t end = in.number(4);
    in.skip(4 + 1 + 4);  // renew until, is-skey, flags
    for (int list = 0; list < 2 && in.ok(); ++list) {  // addresses, authorization data
      uint32_t n = in.number(4);
      for (uint32_t i = 0; i < n && in.ok(); ++i) {
        in.skip(2);
        in.counted();
      }
    }
    in.counted();
    in.counted();
    if (in.ok() && server == tgt && end > cache.tgtend) cache.tgtend = end;
  }
  return cache;
}

TicketCache ticketcacheat(const std::string& path) {
  Fd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  std::string data;
  if (!fd.ok() || !readall(fd.get(), &data, kMaxCache)) return {};
  TicketCache cache = parseccache(data);
  cache.present = true;
  return cache;
}

std::string ticketcache() {
  const char* named = std::getenv("KRB5CCNAME");
  if (named && *named) {
    std::string_view cc(named);
    if (cc.starts_with("FILE:")) return std::string(cc.substr(5));
    if (cc.front() == '/') return std::string(cc);
    return {};
  }
  return "/tmp/krb5cc_" + std::to_string(static_cast<unsigned long>(geteuid()));
}

TicketCache readticketcache() {
  const std::string path = ticketcache();
  if (!path.empty()) return ticketcacheat(path);
  // A cache kept by a service; one in the memory of another process is
  // none of this one's.
  TicketCache cache;
  cache.present = !std::string_view(std::getenv("KRB5CCNAME")).starts_with("MEMORY:");
  return cache;
}

bool ownsticket(std::string_view user, const TicketCache& cache) {
  size_t at = cache.owner.rfind('@');
  if (at == std::string::npos) return false;
  const std::string name = cache.owner.substr(0, at);
  const std::string realm = cache.owner.substr(at + 1);
  const std::string label = realm.substr(0, realm.find('.'));
  UserParts parts = splituser(user);
  if (!strsame(parts.user.c_str(), name.c_str())) return false;
  return parts.domain.empty() || strsame(parts.domain.c_str(), realm.c_str()) ||
         strsame(parts.domain.c_str(), label.c_str());
}

}  // namespace tavu::posix
