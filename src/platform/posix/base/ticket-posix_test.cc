#include "platform/posix/base/ticket-posix.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/env.h"
#include "support/testsupport.h"

namespace tavu::posix {
namespace {

// A cache file built field by field, as kinit writes one.
class Cache {
 public:
  explicit Cache(int version = 4) : version_(version) {
    bytes_ += '\x05';
    bytes_ += static_cast<char>(version);
    if (version == 4) {
      number(12, 2);  // one header tag: the KDC time offset
      number(1, 2);
      number(8, 2);
      number(0, 4);
      number(0, 4);
    }
  }
  Cache& principal(const std::vector<std::string>& parts, const std::string& realm) {
    number(1, 4);
    number(static_cast<uint32_t>(parts.size()), 4);
    counted(realm);
    for (const std::string& p : parts) counted(p);
    return *this;
  }
  // One credential of the owner alice@TAVU.TEST for the server, ending at end.
  Cache& credential(const std::vector<std::string>& server, uint32_t end) {
    principal({"alice"}, "TAVU.TEST");
    principal(server, "TAVU.TEST");
    number(18, 2);
    if (version_ == 3) number(18, 2);
    counted(std::string(32, 'k'));
    number(1000, 4);
    number(1000, 4);
    number(end, 4);
    number(end + 100, 4);
    bytes_ += '\0';
    number(0x40e10000, 4);
    number(1, 4);  // one address
    number(2, 2);
    counted("\x7f\x00\x00\x01");
    number(0, 4);  // no authorization data
    counted(std::string(300, 't'));
    counted("");
    return *this;
  }
  const std::string& bytes() const { return bytes_; }

 private:
  void number(uint32_t v, int size) {
    for (int i = size - 1; i >= 0; --i) bytes_ += static_cast<char>((v >> (8 * i)) & 0xff);
  }
  void counted(const std::string& s) {
    number(static_cast<uint32_t>(s.size()), 4);
    bytes_ += s;
  }
  int version_;
  std::string bytes_;
};

TEST(TicketCache, ReadsTheOwnerAndWhenItsTicketGrantingTicketEnds) {
  for (int version : {3, 4}) {
    Cache c(version);
    c.principal({"alice"}, "TAVU.TEST")
        .credential({"krbtgt", "TAVU.TEST"}, 5000)
        .credential({"cifs", "dc.tavu.test"}, 9000);  // a service's ticket: not the one
    TicketCache t = parseccache(c.bytes());
    EXPECT_EQ(t.owner, "alice@TAVU.TEST") << version;
    EXPECT_EQ(t.tgtend, 5000) << version;
    t.present = true;
    EXPECT_TRUE(t.usable(4999)) << version;
    EXPECT_FALSE(t.usable(5000)) << version;
  }
  // Only the owner's realm's ticket-granting ticket counts; kdestroy -A or
  // a fresh kinit -S leaves a cache with none.
  Cache other;
  other.principal({"alice", "admin"}, "TAVU.TEST").credential({"krbtgt", "OTHER.TEST"}, 5000);
  TicketCache t = parseccache(other.bytes());
  EXPECT_EQ(t.owner, "alice/admin@TAVU.TEST");
  EXPECT_EQ(t.tgtend, 0);
}

TEST(TicketCache, DamagedOrForeignFilesGiveNoOwner) {
  Cache c;
  c.principal({"alice"}, "TAVU.TEST").credential({"krbtgt", "TAVU.TEST"}, 5000);
  const std::string whole = c.bytes();
  // Cut anywhere: never read past the end; the owner only when whole, the
  // end only with its ticket whole.
  for (size_t n = 0; n < whole.size(); ++n) {
    TicketCache t = parseccache(std::string_view(whole).substr(0, n));
    if (t.tgtend != 0) {
      EXPECT_EQ(t.owner, "alice@TAVU.TEST") << n;
    }
    EXPECT_TRUE(t.owner.empty() || t.owner == "alice@TAVU.TEST") << n;
  }
  EXPECT_EQ(parseccache(whole.substr(0, whole.size() - 1)).tgtend, 0);
  for (std::string bad : {std::string("\x05\x02", 2), std::string("\x04\x04", 2), std::string()}) {
    std::string data = bad + whole.substr(2);
    EXPECT_EQ(parseccache(data).owner, "") << bad.size();
  }
  // A principal without components, and a length beyond the end.
  Cache empty;
  empty.principal({}, "TAVU.TEST");
  EXPECT_EQ(parseccache(empty.bytes()).owner, "");
  std::string huge = whole;
  huge[24] = '\x7f';  // the realm's length
  EXPECT_EQ(parseccache(huge).owner, "");
}

TEST(TicketCache, TheCacheKrb5ccnameNames) {
  test::TempDir dir;
  Cache c;
  c.principal({"alice"}, "TAVU.TEST").credential({"krbtgt", "TAVU.TEST"}, 5000);
  test::writefile(dir.file("cc"), c.bytes());
  const std::string file = "FILE:" + dir.file("cc");
  const std::string missing = dir.file("missing");
  {
    test::ScopedEnv env("KRB5CCNAME", file.c_str());
    TicketCache t = readticketcache();
    EXPECT_TRUE(t.present);
    EXPECT_EQ(t.owner, "alice@TAVU.TEST");
  }
  {
    test::ScopedEnv env("KRB5CCNAME", missing.c_str());
    EXPECT_FALSE(readticketcache().present);
  }
  {
    test::ScopedEnv env("KRB5CCNAME", "KEYRING:persistent:0");
    TicketCache t = readticketcache();
    EXPECT_TRUE(t.present);
    EXPECT_TRUE(t.usable(0)) << "a service's cache is taken on trust";
  }
  {
    test::ScopedEnv env("KRB5CCNAME", "MEMORY:x");
    EXPECT_FALSE(readticketcache().present);
  }
}

TEST(TicketCache, AUserNameNamesTheOwner) {
  TicketCache t;
  t.present = true;
  t.owner = "alice@TAVU.TEST";
  struct {
    const char* user;
    bool owns;
  } cases[] = {
      {"alice", true},         {"ALICE", true},          {"TAVU\\alice", true},
      {"tavu\\Alice", true},   {"alice@TAVU.TEST", true}, {"alice@tavu.test", true},
      {"bob", false},          {"TAVU\\bob", false},     {"OTHER\\alice", false},
      {"alice@OTHER.TEST", false}, {"alic", false},      {"alice2", false},
      {"TAVU.TEST\\alice", true}, {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(ownsticket(c.user, t), c.owns) << c.user;
  t.owner.clear();  // a cache not read: nobody is known to own it
  EXPECT_FALSE(ownsticket("alice", t));
}

}  // namespace
}  // namespace tavu::posix
