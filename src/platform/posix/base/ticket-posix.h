// The user's Kerberos credentials cache, as far as a logon needs it: whose
// tickets it holds and until when its ticket-granting ticket lasts. Read
// straight from the cache file (the FILE: format MIT and Heimdal share,
// versions 3 and 4), without a Kerberos library.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tavu::posix {

struct TicketCache {
  // A cache is there: a readable cache file, or a cache kept by a service
  // (KEYRING:, KCM:, ...), which is taken on trust and not read.
  bool present = false;
  // Its default principal, "name@REALM" ("name/instance@REALM"); empty when
  // the cache is not a file or can't be read.
  std::string owner;
  // When its ticket-granting ticket for the owner's realm ends (seconds
  // since 1970); 0 when it holds none or the cache was not read.
  int64_t tgtend = 0;

  // Whether a logon can use the cache at the time now: a cache of a
  // service, or a file whose ticket-granting ticket has not ended.
  bool usable(int64_t now) const { return present && (owner.empty() || tgtend > now); }
};

// Reads a cache file's contents. An owner is set only when the principal
// could be read whole; present is left to the caller.
TicketCache parseccache(std::string_view data);

// The file of the user's Kerberos credentials cache: the one KRB5CCNAME
// names (FILE:path, or a path), else /tmp/krb5cc_<uid>; empty when
// KRB5CCNAME names a cache kept elsewhere (KEYRING:, KCM:, MEMORY:...).
std::string ticketcache();

// The cache libsmbclient uses: the one KRB5CCNAME names, or the default
// file /tmp/krb5cc_<uid> (its file: ticketcache()).
TicketCache readticketcache();
// The cache file at path, read (present when it could be read).
TicketCache ticketcacheat(const std::string& path);

// Whether a user name given for a logon ("DOMAIN\name", "name@realm" or
// "name") names the cache's owner: the same name (case aside), and no
// domain, the owner's realm, or the realm's first label (the NetBIOS name
// a domain usually has) as its domain.
bool ownsticket(std::string_view user, const TicketCache& cache);

}  // namespace tavu::posix
