// Names as SMB takes them, for the backends and the drive server alike.
#pragma once

#include <string>
#include <string_view>

namespace tavu::posix {

// Percent-encodes every byte except the URL's unreserved ones
// (A-Z a-z 0-9 - . _ ~), so the text stays one component of an smb:// URL.
std::string urlpart(std::string_view text);

// A user name split the usual way: "domain\user" and "user@realm" (the realm
// taking the domain's place); a plain name has an empty domain.
struct UserParts {
  std::string domain;
  std::string user;
};
UserParts splituser(std::string_view name);

}  // namespace tavu::posix
